#include "shell/window/ask.h"

#include "shell/window/program_options.h"

#include <QFileDialog>
#include <QPushButton>
#include <QGuiApplication>

#include <iostream>

namespace tavrel {

namespace {

AskFunction& installed()
{
    static AskFunction function;
    return function;
}

bool canShowBox()
{
    const QString platform = QGuiApplication::platformName();
    const ProgramOptions& options = programOptions();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") && !options.noWindows &&
           !options.consoleMode;
}

int askWithBox(const Question& question)
{
    if (!canShowBox()) {
        std::cerr << question.title.toStdString() << ": " << question.text.toStdString() << " "
                  << question.informativeText.toStdString() << " ["
                  << question.buttons.at(static_cast<std::size_t>(question.defaultButton)).text.toStdString() << "]"
                  << std::endl;
        return question.defaultButton;
    }
    QMessageBox box;
    box.setWindowTitle(question.title);
    box.setText(question.text);
    box.setInformativeText(question.informativeText);
    box.setIcon(QMessageBox::NoIcon);
    std::vector<QPushButton*> buttons;
    for (const Question::Button& b : question.buttons)
        buttons.push_back(box.addButton(b.text, b.role));
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace

int ask(const Question& question)
{
    if (installed())
        return installed()(question);
    return askWithBox(question);
}

void setAskFunction(AskFunction function)
{
    installed() = std::move(function);
}

namespace {

FileDialogFunction& installedFileDialog()
{
    static FileDialogFunction function;
    return function;
}

} // namespace

QString askFileName(const FileQuestion& question)
{
    if (installedFileDialog())
        return installedFileDialog()(question);
    if (!canShowBox()) {
        std::cerr << question.caption.toStdString() << ": no dialog without a display" << std::endl;
        return {};
    }
    return question.save ? QFileDialog::getSaveFileName(nullptr, question.caption, question.folder, question.filter)
                         : QFileDialog::getOpenFileName(nullptr, question.caption, question.folder, question.filter);
}

void setFileDialogFunction(FileDialogFunction function)
{
    installedFileDialog() = std::move(function);
}

} // namespace tavrel
