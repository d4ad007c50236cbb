#pragma once
// The program's one way to ask the user a question. Where a user can see a box it is a modal
// message box; without a display (offscreen, no_windows, console mode) the question goes to
// standard error and its default answer is taken. Tests install their own answer.

#include <QMessageBox>
#include <QString>

#include <functional>
#include <vector>

namespace tavrel {

struct Question {
    struct Button {
        QString text;
        QMessageBox::ButtonRole role;
    };
    QString title;
    QString text;
    QString informativeText;
    std::vector<Button> buttons;
    int defaultButton = 0; // the answer taken where no box can be shown
};

// The index of the chosen button; -1 when the box was dismissed without one.
using AskFunction = std::function<int(const Question&)>;

int ask(const Question& question);

// Replaces the way questions are answered; an empty function restores the box.
void setAskFunction(AskFunction function);

// A file to open or save: the chosen path, empty when cancelled. Where no dialog can be shown
// the caption goes to standard error and nothing is chosen. Tests install their own answer.
struct FileQuestion {
    bool save = false;
    QString caption;
    QString folder;
    QString filter;
};
using FileDialogFunction = std::function<QString(const FileQuestion&)>;

QString askFileName(const FileQuestion& question);
void setFileDialogFunction(FileDialogFunction function);

} // namespace tavrel
