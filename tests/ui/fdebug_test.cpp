// The report window: the message first, the report on a click on it, one
// way out, and an error while it is open is not shown again.
#include <gtest/gtest.h>
#include <QApplication>
#include <QSet>
#include <QTest>

#include "support/offscreen.h"
#include "ui/fabout.h"
#include "ui/fdebug.h"

using namespace zarvo;

namespace {

class FormDebugTest : public ::testing::Test {
  protected:
    test::OffscreenApp app;
    const QString message = QString::fromUtf8(
        "Dies ist eine Überprüfung der Fehlersuche\r\nSie befindet sich in Unit FAbout / Zeile "
        "127");
    const QStringList report = {
        QString::fromUtf8("Exception;Dies ist eine Überprüfung der Fehlersuche"),
        "Sie befindet sich in Unit FAbout / Zeile 127 (Adresse: 0001A2C4)",
        "Unit: fabout.cpp / Zeile: 131 / Func: zarvo::TFormAbout::RaiseTestError",
        "Stack:",
        "Unit: fabout.cpp / Zeile: 92 / Func: zarvo::TFormAbout::TFormAbout",
    };
};

}  // namespace

TEST_F(FormDebugTest, MessageFirstDetailsOnAClick) {
    TFormDebug form("/usr/bin/zarvo");
    EXPECT_EQ(form.windowTitle(), "Achtung");
    form.Prepare(message, report);
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.windowTitle(), "zarvo");
    EXPECT_EQ(form.LblError->text(), message);
    EXPECT_TRUE(form.LblError->isVisible());
    EXPECT_FALSE(form.MemoError->isVisible());
    EXPECT_TRUE(form.BtnIgnorieren->isVisible());
    EXPECT_FALSE(form.BtnAlleIgnorieren->isVisible());
    EXPECT_FALSE(form.BtnAbbrechen->isVisible());

    QTest::mouseClick(form.LblError, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(form.LblError->isVisible());
    ASSERT_TRUE(form.MemoError->isVisible());
    EXPECT_EQ(form.MemoError->toPlainText(), report.join('\n'));

    const QImage shot = form.grab().toImage();
    const QRect memo(form.MemoError->viewport()->mapTo(&form, QPoint(0, 0)),
                     form.MemoError->viewport()->size());
    QSet<QRgb> colours;
    for (int y = memo.top(); y <= memo.bottom() && y < shot.height(); ++y)
        for (int x = memo.left(); x <= memo.right() && x < shot.width(); ++x)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 2);  // the report is painted, not only held
    EXPECT_GE(form.MemoError->width(), 500);
    if (const QByteArray out = qgetenv("ZARVO_SCREENSHOT_DEBUG"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out));

    QTest::mouseClick(form.BtnIgnorieren, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The report without a mouse: Alt+D, or Tab to the message and Space.
TEST_F(FormDebugTest, DetailsByKeyboard) {
    TFormDebug form("/usr/bin/zarvo");
    form.Prepare(message, report);
    form.show();
    QApplication::processEvents();
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_TRUE(form.MemoError->isVisible());
    EXPECT_TRUE(form.isVisible());

    form.Prepare(message, report);
    QApplication::processEvents();
    form.LblError->setFocus();
    QTest::keyClick(form.LblError, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_TRUE(form.MemoError->isVisible());
    EXPECT_TRUE(form.isVisible());  // not the default button's Enter
}

TEST_F(FormDebugTest, ErrorWhileShownIsDropped) {
    TFormDebug form("/usr/bin/zarvo");
    form.Prepare(message, report);
    form.show();
    EXPECT_FALSE(form.ShowErrorReport({"Exception", "zweiter Fehler", {}}, {"Exception;zweiter"}));
    EXPECT_EQ(form.LblError->text(), message);
    form.close();
}

TEST_F(FormDebugTest, InstalledWindowReceivesReports) {
    auto form = std::make_unique<TFormDebug>("/usr/bin/zarvo");
    form->Install();
    form->show();  // stands for the open window; a modal one would block
    TErrorReporter::Instance().Deliver({"Exception", "x", {}}, {"Exception;x"});
    EXPECT_EQ(form->LblError->text(), "");  // dropped: already open
    form.reset();
    // The window is gone: reports go to standard error again, no crash.
    TErrorReporter::Instance().Deliver({"Exception", "y", {}}, {"Exception;y"});
}

TEST_F(FormDebugTest, InformationWindowRaisesTheTestError) {
    TFormAbout about(TAboutInfo{});
    // The tests carry debug information, so the report can name places.
    ASSERT_TRUE(MapTables().CanResolve());
    EXPECT_FALSE(about.BtnTest->isHidden());
    TErrorInfo error;
    try {
        RaiseTestError();
    } catch (...) {
        error = ErrorInfoOf(std::current_exception());
    }
    const QStringList report = BuildErrorReport(error);
    ASSERT_GE(report.size(), 3);
    EXPECT_EQ(report[0], QString::fromUtf8("Exception;Dies ist eine Überprüfung der Fehlersuche"));
    EXPECT_TRUE(report[2].startsWith("Unit: fabout.cpp / Zeile: ")) << report[2].toStdString();
    EXPECT_TRUE(report[2].endsWith(" / Func: zarvo::RaiseTestError")) << report[2].toStdString();
}
