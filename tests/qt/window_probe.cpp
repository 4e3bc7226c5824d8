// A probe for the real Qt program, loaded into it through Qt's generic plugin
// hook by the end-to-end test and the window benchmark:
//
//   QT_PLUGIN_PATH=<dir holding generic/> QT_QPA_GENERIC_PLUGINS=kelvaskprobe
//   KELVASK_PROBE_FD=<n>        where the reports go, one line each
//   KELVASK_PROBE_INPUT_FD=<n>  optional: commands, one a line
//
// Reports, each starting with CLOCK_MONOTONIC nanoseconds (the clock a driver
// in another process reads too):
//   <ns> shown <objectName> <ltr|rtl> <title>   a window appears
//   <ns> painted <objectName>                   its first paint after that
//   <ns> hidden <objectName>                    a window goes
//   <ns> focus <objectName>                     a widget takes the focus
//   <ns> title <objectName> <title>             a window's title changes
//   <ns> enabled <objectName> <0|1>             Start (5004) changes state
//   <ns> lines <count>, then "line <text>" each answer the command "lines"
//   <ns> clipboard <count>, then "line <text>"  answer the command "clipboard"
//   <ns> marks <count>, then "line <icon>"      answer the command "marks"
//   <ns> read <count>, then "line <text>"       answer the command "read"
// Commands: "key <sequence>" (QKeySequence text such as Tab, Alt+H, Return),
// "text <characters>", "lines [objectName]" (the rows of that list, 5002 if
// none is named; a row's accessible text where its model gives one),
// "clipboard" (the clipboard's text, a line each), "clip <text>" (puts the
// text on the clipboard, as copied elsewhere), "marks objectName" (the
// style's standard icon each row of that list shows, by its QStyle name
// such as SP_MessageBoxCritical; "none", or "other" for any other icon),
// "read objectName" (that widget's text, a line each). Keys go where the
// keyboard would send them.

#include <unistd.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QGenericPlugin>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMetaEnum>
#include <QSet>
#include <QSocketNotifier>
#include <QStyle>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace {

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class Probe final : public QObject {
  public:
    Probe(int out, int input) : out_(out) {
        qApp->installEventFilter(this);
        if (input >= 0) {
            input_ = input;
            auto* notifier = new QSocketNotifier(input, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, &Probe::readCommands);
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::Show:
                if (widget->isWindow()) {
                    // Without a window manager (Xvfb, offscreen) a new window
                    // gets the keyboard only if someone gives it.
                    if (qobject_cast<QDialog*>(widget) != nullptr) widget->activateWindow();
                    awaitingPaint_.insert(widget);
                    report(QByteArray("shown ") + name(widget) +
                           (widget->layoutDirection() == Qt::RightToLeft ? " rtl " : " ltr ") +
                           widget->windowTitle().toUtf8());
                }
                break;
            case QEvent::Paint:
                if (awaitingPaint_.remove(widget)) report("painted " + name(widget));
                break;
            case QEvent::Hide:
                awaitingPaint_.remove(widget);
                if (widget->isWindow()) {
                    report("hidden " + name(widget));
                    if (qobject_cast<QDialog*>(widget) != nullptr) activateTopDialog(widget);
                }
                break;
            case QEvent::WindowTitleChange:
                if (widget->isWindow())
                    report("title " + name(widget) + ' ' + widget->windowTitle().toUtf8());
                break;
            case QEvent::FocusIn:
                report("focus " + name(widget));
                break;
            case QEvent::EnabledChange:
                if (widget->objectName() == QLatin1String("5004"))
                    report("enabled 5004 " + QByteArray(widget->isEnabled() ? "1" : "0"));
                break;
            default:
                break;
        }
        return false;
    }

  private:
    static QByteArray name(QWidget* widget) {
        const QString objectName = widget->objectName();
        return objectName.isEmpty() ? QByteArray(widget->metaObject()->className())
                                    : objectName.toUtf8();
    }

    void report(const QByteArray& text) {
        const QByteArray line = QByteArray::number(monotonicNs()) + ' ' + text + '\n';
        writeAll(line);
    }
    void writeAll(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(out_, bytes.constData() + done,
                                          static_cast<std::size_t>(bytes.size() - done));
            if (wrote <= 0) return;
            done += wrote;
        }
    }

    void readCommands() {
        char chunk[4096];
        const ssize_t got = ::read(input_, chunk, sizeof chunk);
        if (got <= 0) {
            input_ = -1;
            deleteLater();
            return;
        }
        pending_.append(chunk, got);
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray command = pending_.left(end);
            pending_.remove(0, end + 1);
            run(command);
        }
    }

    void run(const QByteArray& command) {
        const qsizetype space = command.indexOf(' ');
        const QByteArray verb = space < 0 ? command : command.left(space);
        const QString argument = space < 0 ? QString() : QString::fromUtf8(command.mid(space + 1));
        QWidget* target = keyboardTarget();
        if (verb == "key" && target != nullptr) {
            const QKeyCombination key = QKeySequence::fromString(argument)[0];
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
        } else if (verb == "text" && target != nullptr) {
            QTest::keyClicks(target, argument);
        } else if (verb == "lines") {
            reportLines(argument.isEmpty() ? QStringLiteral("5002") : argument);
        } else if (verb == "clipboard") {
            reportClipboard();
        } else if (verb == "clip") {
            QGuiApplication::clipboard()->setText(argument);
        } else if (verb == "marks") {
            reportMarks(argument);
        } else if (verb == "read") {
            reportText(argument);
        }
    }

    // What a window manager does when a dialog closes: the one below it gets
    // the keyboard back.
    static void activateTopDialog(QWidget* closing) {
        QWidget* top = QApplication::activeModalWidget();
        if (top == closing) top = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (top == nullptr && candidate != closing && candidate->isVisible() &&
                qobject_cast<QDialog*>(candidate) != nullptr) {
                top = candidate;
            }
        }
        if (top != nullptr) top->activateWindow();
    }

    // Where a key would go: an open menu, else the modal window on top, else
    // the focus of the active window. Offscreen, nothing activates a window
    // when the one above it closes; a window manager would.
    static QWidget* keyboardTarget() {
        QWidget* window = QApplication::activePopupWidget();
        if (window == nullptr) window = QApplication::activeModalWidget();
        if (window == nullptr) window = QApplication::activeWindow();
        if (window == nullptr) {
            for (QWidget* candidate : QApplication::topLevelWidgets()) {
                if (candidate->isVisible() && qobject_cast<QDialog*>(candidate) != nullptr)
                    window = candidate;
            }
        }
        if (window == nullptr) return nullptr;
        if (QApplication::activePopupWidget() == nullptr && QApplication::activeWindow() != window)
            QApplication::setActiveWindow(window);
        QWidget* focus = window->focusWidget();
        return focus != nullptr ? focus : window;
    }

    void reportLines(const QString& list) {
        QAbstractItemView* log = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            log = window->findChild<QAbstractItemView*>(list);
            if (log != nullptr) break;
        }
        const QAbstractItemModel* model = log != nullptr ? log->model() : nullptr;
        const int count = model != nullptr ? model->rowCount() : 0;
        QByteArray text =
            QByteArray::number(monotonicNs()) + " lines " + QByteArray::number(count) + '\n';
        for (int row = 0; row < count; ++row) {
            const QModelIndex index = model->index(row, 0);
            const QVariant accessible = index.data(Qt::AccessibleTextRole);
            const QString line =
                accessible.isValid() ? accessible.toString() : index.data().toString();
            text += "line " + line.toUtf8() + '\n';
        }
        writeAll(text);
    }

    static QWidget* findWidget(const QString& name) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* found = window->findChild<QWidget*>(name)) return found;
        }
        return nullptr;
    }

    // Icons compared at the largest size they have: the smaller ones an icon
    // makes as it is painted may differ from a fresh icon's by a shade.
    static QImage largestImage(const QIcon& icon) {
        QSize largest;
        for (const QSize& size : icon.availableSizes()) largest = largest.expandedTo(size);
        return largest.isEmpty()
                   ? QImage()
                   : icon.pixmap(largest).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    void reportMarks(const QString& list) {
        auto* view = qobject_cast<QAbstractItemView*>(findWidget(list));
        const QAbstractItemModel* model = view != nullptr ? view->model() : nullptr;
        const int count = model != nullptr ? model->rowCount() : 0;
        const QMetaEnum names = QMetaEnum::fromType<QStyle::StandardPixmap>();
        QByteArray text =
            QByteArray::number(monotonicNs()) + " marks " + QByteArray::number(count) + '\n';
        for (int row = 0; row < count; ++row) {
            const QVariant decoration = model->index(row, 0).data(Qt::DecorationRole);
            const QImage shown = largestImage(decoration.value<QIcon>());
            QByteArray name = shown.isNull() ? "none" : "other";
            for (int i = 0; !shown.isNull() && i < names.keyCount(); ++i) {
                const auto pixmap = static_cast<QStyle::StandardPixmap>(names.value(i));
                if (pixmap >= QStyle::SP_CustomBase) continue;
                if (largestImage(view->style()->standardIcon(pixmap)) == shown) {
                    name = names.key(i);
                    break;
                }
            }
            text += "line " + name + '\n';
        }
        writeAll(text);
    }

    void reportText(const QString& name) {
        const QWidget* widget = findWidget(name);
        QVariant value = widget != nullptr ? widget->property("plainText") : QVariant();
        if (!value.isValid() && widget != nullptr) value = widget->property("text");
        const QString all = value.toString();
        const QStringList lines = all.isEmpty() ? QStringList() : all.split('\n');
        QByteArray text =
            QByteArray::number(monotonicNs()) + " read " + QByteArray::number(lines.size()) + '\n';
        for (const QString& line : lines) text += "line " + line.toUtf8() + '\n';
        writeAll(text);
    }

    void reportClipboard() {
        QString clip = QGuiApplication::clipboard()->text();
        if (clip.endsWith('\n')) clip.chop(1);
        const QStringList lines = clip.isEmpty() ? QStringList() : clip.split('\n');
        QByteArray text = QByteArray::number(monotonicNs()) + " clipboard " +
                          QByteArray::number(lines.size()) + '\n';
        for (const QString& line : lines) text += "line " + line.toUtf8() + '\n';
        writeAll(text);
    }

    int out_;
    int input_ = -1;
    QByteArray pending_;
    QSet<QWidget*> awaitingPaint_;
};

int descriptor(const char* variable) {
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue(variable, &ok);
    return ok ? fd : -1;
}

}  // namespace

class ProbePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_probe.json")

  public:
    QObject* create(const QString& key, const QString&) override {
        const int out = descriptor("KELVASK_PROBE_FD");
        if (key.compare(QLatin1String("kelvaskprobe"), Qt::CaseInsensitive) != 0 || out < 0)
            return nullptr;
        return new Probe(out, descriptor("KELVASK_PROBE_INPUT_FD"));
    }
};

#include "window_probe.moc"
