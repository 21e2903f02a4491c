// Alerts as modal Qt message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include <future>
#include <memory>

#include "backend/backend.h"
#include "backend/waits.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

QMessageBox::Icon IconFor(alert_type type) {
    switch (type) {
        case B_INFO_ALERT:
        case B_IDEA_ALERT:
            return QMessageBox::Information;
        case B_WARNING_ALERT:
            return QMessageBox::Warning;
        case B_STOP_ALERT:
            return QMessageBox::Critical;
        case B_EMPTY_ALERT:
            break;
    }
    return QMessageBox::NoIcon;
}

// What the icon tells, for assistive technology: the kind of alert the
// program asked for (two kinds may share an icon).
QString KindName(alert_type type) {
    switch (type) {
        case B_INFO_ALERT: return QStringLiteral("Information");
        case B_IDEA_ALERT: return QStringLiteral("Idea");
        case B_WARNING_ALERT: return QStringLiteral("Warning");
        case B_STOP_ALERT: return QStringLiteral("Stop");
        case B_EMPTY_ALERT: break;
    }
    return {};
}

// Where a Wayland compositor draws no frames, Qt draws its own around every
// window, and offers to minimise and maximise an alert too, which an alert
// cannot be. There the alert draws a frame of its own instead: a title
// strip that moves it when dragged (the compositor moves it), with its
// title if it has one, and a line around it.
constexpr int kStripHeight = 24;

class TitleStrip : public QWidget {
public:
    explicit TitleStrip(QWidget* box) : QWidget(box) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window).darker(115));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, window()->windowTitle().trimmed());
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
            window()->windowHandle()->startSystemMove();
    }
};

class Outline : public QWidget {
public:
    explicit Outline(QWidget* box) : QWidget(box) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Keeps the strip across the top and the outline all round.
class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* box, QWidget* strip, QWidget* outline) : QObject(box), strip_(strip), outline_(outline) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* box = static_cast<QWidget*>(object);
            strip_->setGeometry(0, 0, box->width(), kStripHeight);
            outline_->setGeometry(box->rect());
            outline_->raise();
        }
        return false;
    }

private:
    QWidget* strip_;
    QWidget* outline_;
};

void DrawOwnFrame(QMessageBox* box) {
    box->setWindowFlag(Qt::FramelessWindowHint);
    box->setContentsMargins(1, kStripHeight, 1, 1);
    auto* strip = new TitleStrip(box);
    auto* outline = new Outline(box);
    box->installEventFilter(new FrameKeeper(box, strip, outline));
}

// The window the alert is for: the active kit window, else one shown.
QWidget* OwnerWindow() {
    if (auto* peer = dynamic_cast<WindowPeer*>(QApplication::activeWindow())) return peer;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* peer = dynamic_cast<WindowPeer*>(widget); peer != nullptr && peer->isVisible()) return peer;
    return nullptr;
}

// Builds the box; `finished` gets the index of the pressed button. No
// widget owns it (a window may be torn down while its loop runs, and would
// take a child with it): it only stands over its window, as the window
// system's transient for it, which also centres it there.
QMessageBox* MakeBox(const AlertDescription& alert, std::vector<QAbstractButton*>& buttons) {
    auto* box = new QMessageBox();
    // An empty title would make Qt show the application's name instead; a
    // blank one keeps the title bar empty, as the alert asks.
    const QString title = QString::fromStdString(alert.title);
    box->setWindowTitle(title.isEmpty() ? QStringLiteral(" ") : title);
    box->setText(QString::fromStdString(alert.text));
    box->setIcon(IconFor(alert.type));
    // The message box's icon is a label of its own (Qt names it so).
    if (auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(KindName(alert.type));
    box->setWindowModality(Qt::ApplicationModal);
    for (const std::string& label : alert.buttons)
        buttons.push_back(box->addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
    const auto button = [&](int32 index) {
        return index >= 0 && size_t(index) < buttons.size() ? buttons[size_t(index)] : nullptr;
    };
    if (QAbstractButton* enter = button(alert.default_button)) box->setDefaultButton(static_cast<QPushButton*>(enter));
    if (QAbstractButton* escape = button(alert.escape_button)) box->setEscapeButton(escape);
    if (ChosenDisplay().ToolkitDrawsFrames()) DrawOwnFrame(box);
    if (QWidget* owner = OwnerWindow()) {
        box->winId();
        box->windowHandle()->setTransientParent(owner->windowHandle());
    }
    return box;
}

// The pressed button's index; the default one's when the box closed
// without a button.
int32 IndexOf(const std::vector<QAbstractButton*>& buttons, QAbstractButton* clicked, int32 otherwise) {
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked) return int32(i);
    return otherwise;
}

}  // namespace

int32 RunAlert(const AlertDescription& alert) {
    // The user is asked: a quit that is held meanwhile waits for the answer.
    UserWait asking;
    if (InMainThread()) {
        std::vector<QAbstractButton*> buttons;
        const std::unique_ptr<QMessageBox> box(MakeBox(alert, buttons));
        ShowApplicationIcon();
        box->exec();
        return IndexOf(buttons, box->clickedButton(), alert.default_button);
    }
    // From another thread: the box lives in the main thread, the caller
    // waits. The task owns the answer: with no main loop to take it, or
    // dropped by a loop that ended first, the alert is never shown and
    // answers as a box closed without a button does, at once.
    auto pressed = std::make_shared<std::promise<int32>>();
    std::future<int32> answer = pressed->get_future();
    const bool posted = Post([alert, pressed] {
        auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
        QMessageBox* box = MakeBox(alert, *buttons);
        const int32 otherwise = alert.default_button;
        QObject::connect(box, &QDialog::finished, box, [box, buttons, otherwise, pressed] {
            pressed->set_value(IndexOf(*buttons, box->clickedButton(), otherwise));
            box->deleteLater();
        });
        box->open();
        ShowApplicationIcon();
    });
    pressed.reset();
    if (!posted) return alert.default_button;
    return Wait(true, [&] { return AnswerOr(answer, alert.default_button); });
}

}  // namespace kits::backend
