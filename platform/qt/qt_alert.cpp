// Alerts as modal Qt message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <future>

#include "interface/Alert.h"
#include "backend/backend.h"
#include "backend/waits.h"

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

// Builds the box; `finished` gets the index of the pressed button.
QMessageBox* MakeBox(const BAlert& alert, std::vector<QAbstractButton*>& buttons) {
    auto* box = new QMessageBox(QApplication::activeWindow());
    // An empty title would make Qt show the application's name instead; a
    // blank one keeps the title bar empty, as the alert asks.
    const QString title = QString::fromUtf8(alert.Title());
    box->setWindowTitle(title.isEmpty() ? QStringLiteral(" ") : title);
    box->setText(QString::fromUtf8(alert.Text()));
    box->setIcon(IconFor(alert.Type()));
    box->setWindowModality(Qt::ApplicationModal);
    for (int32 i = 0; i < alert.CountButtons(); ++i)
        buttons.push_back(box->addButton(QString::fromUtf8(alert.ButtonLabel(i)), QMessageBox::AcceptRole));
    if (!buttons.empty()) {
        box->setDefaultButton(static_cast<QPushButton*>(buttons.back()));
        if (buttons.size() == 1) box->setEscapeButton(buttons.back());
    }
    return box;
}

int32 IndexOf(const std::vector<QAbstractButton*>& buttons, QAbstractButton* clicked) {
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked) return int32(i);
    return buttons.empty() ? -1 : int32(buttons.size()) - 1;
}

}  // namespace

int32 RunAlert(const BAlert& alert) {
    if (InMainThread()) {
        std::vector<QAbstractButton*> buttons;
        QMessageBox* box = MakeBox(alert, buttons);
        box->exec();
        const int32 index = IndexOf(buttons, box->clickedButton());
        delete box;
        return index;
    }
    // From another thread: the box lives in the main thread, the caller waits.
    std::promise<int32> pressed;
    Post([&alert, &pressed] {
        auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
        QMessageBox* box = MakeBox(alert, *buttons);
        QObject::connect(box, &QDialog::finished, box, [box, buttons, &pressed] {
            pressed.set_value(IndexOf(*buttons, box->clickedButton()));
            box->deleteLater();
        });
        box->open();
    });
    return Wait(true, [&] { return pressed.get_future().get(); });
}

}  // namespace kits::backend
