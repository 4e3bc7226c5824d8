#include <unistd.h>
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/qt/qt_main_dialog.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// The process ends with code 0 whatever happens to the dialog, also when
// Qt gives up before it can show one (no display, for instance).
void exitQuietlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (previousHandler != nullptr) previousHandler(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

int main() {
    previousHandler = qInstallMessageHandler(exitQuietlyOnFatal);
    // The window takes no command line: Qt would act on options of its own in
    // ours (-reverse, -style, -platform...).
    static int argumentCount = 1;
    static char programName[] = "kelvask";
    static char* arguments[] = {programName, nullptr};
    QApplication application(argumentCount, arguments);
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvask"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvask.png")));

    static kelvask::QtMainDialog dialog;
    dialog.exec();

    // A scan still running ends here with the process; what it wrote stays.
    std::fflush(nullptr);
    _exit(0);
}
