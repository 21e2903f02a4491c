// The application's identity as the Qt backend hands it on: it names the
// program to the window system, the desktop and accessibility tools alike.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/Application.h"
#include "app_backend.h"
#include "watchdog.h"

namespace {

TEST(DesktopIdentity, NamesTheProgramToTheWindowSystemTheDesktopAndAccessibility) {
    app_backend::Prepare();
    Watchdog watchdog;
    {
        BApplication app("application/x-vnd.Kits-AppTest");
        EXPECT_EQ(be_app, &app);
        EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "vnd.kits.AppTest");
        EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "vnd.kits.AppTest");
        EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "vnd.kits.AppTest");
    }
    EXPECT_EQ(be_app, nullptr);
}

}  // namespace
