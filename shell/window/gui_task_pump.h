#pragma once
// The GUI thread's side of the task queue: records the GUI thread when built and drains the queue
// every 50 ms. Lives on the GUI thread; the main window takes it over later.

#include <QObject>
#include <QTimer>

namespace tavrel {

class GuiTaskPump : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMs = 50;

    explicit GuiTaskPump(QObject* parent = nullptr);

public Q_SLOTS:
    void on_processQueue();

private:
    QTimer timer_;
};

} // namespace tavrel
