// kelvask-check: checks the listings and checksum files it is given (or a
// directory's listings), or those opened or dropped on its window. Exit
// status 0 when the last check found every record OK, 1 otherwise.

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qt/qt_check_dialog.h"
#include "platform/platform.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt gives up (no display, say) before anything was checked.
void exitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (previousHandler != nullptr) previousHandler(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(nullptr);
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    kelvask::platform::calls.stopOnRequestBetweenLeases();
    // Every argument is a path, as the file manager gives them: none is Qt's
    // to read as an option of its own (-style, -reverse...).
    std::vector<std::string> paths(argv + 1, argv + argc);
    // The check starts at once and runs while Qt starts; the window shows
    // what it has found once it is there.
    static kelvask::CoreCheckEngine engine;
    static kelvask::DeferredControls controls;
    static kelvask::CheckDialog logic(controls, engine);
    logic.initialise(std::move(paths));

    previousHandler = qInstallMessageHandler(exitOnFatal);
    static int argumentCount = 1;
    static char programName[] = "kelvask-check";
    static char* arguments[] = {programName, nullptr};
    QApplication application(argumentCount, arguments);
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvask-check"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvask.png")));

    static kelvask::QtCheckDialog dialog(logic, controls);
    const int status = dialog.exec();

    // A check still running ends here with the process.
    std::fflush(nullptr);
    _exit(status);
}
