// The radio-clock window on the offscreen platform while a recording plays:
// the lamps, the bits and the telegram really painted, and a window that
// closes only by its button or with a result.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QAction>
#include <QThread>
#include <QToolButton>

#include "platform/serial_fake.h"
#include "radioclock/reading.h"
#include "radioclock/recording.h"
#include "shell/server/dcfjob.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "ui/fdcf77.h"
#include "ui/mainwindow.h"

using namespace zarvo;

namespace {

class Dcf77WindowTest : public ::testing::Test {
  protected:
    // A missing file or a parse error fails the test through EXPECT, but the recording is still
    // returned, so the caller then fails on its own asserts instead of stopping here.
    static TDcfRecording Load(const char* name) {
        QFile f(QStringLiteral(ZARVO_DCF_DATA "/") + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        TDcfRecording rec;
        QString error;
        EXPECT_TRUE(ParseRecording(f.readAll(), rec, &error)) << error.toStdString();
        return rec;
    }
    // The colour painted at the middle of a lamp's circle.
    static QColor LampColour(const QImage& shot, const TFormDCF77& form, const TLampView* lamp) {
        // The point lies 9 pixels in from the lamp's left edge, at half its height, mapped into
        // form coordinates. Multiplying by the grab's device pixel ratio turns logical coordinates
        // into image pixels: on a ratio of 2, (9, 8) is read at (18, 16).
        const QPoint at = lamp->mapTo(&form, QPoint(9, lamp->height() / 2));
        return shot.pixelColor(at * shot.devicePixelRatio());
    }

    // As a member it is built before any widget in a test body and destroyed after all of them.
    test::OffscreenApp app;
};

// The replay clock stands in for the tick clock and the PC clock alike, so the reading runs
// through the recorded edges at replay speed and sets the time on the replay rather than on the
// machine.
TEST_F(Dcf77WindowTest, ShowsTheReadingAsItPlays) {
    const TDcfRecording rec = Load("disturbed.rec");
    TReplayClock clock(rec.pcUtc, QTimeZone(rec.zone));
    TPlayedEdges source(rec.edges, clock);
    TDcfReading reading(source, clock, clock);
    TFormDCF77 form(clock, clock.Zone());
    form.show();
    QImage spoiled;
    // onView is called for each view the reading produces. Only the first view with exactly one
    // error is grabbed, so the overrun-lamp check below sees that minute and not the window's
    // final state.
    reading.onView = [&](const TDcfView& v) {
        form.ShowView(v);
        if (v.errors == 1 && spoiled.isNull()) spoiled = form.grab().toImage();
    };
    // It is never set, so Run goes on until the reading reaches its own result.
    std::atomic<bool> cancel{false};
    const TDcfOutcome out = reading.Run(cancel);
    ASSERT_EQ(out.result, kDcfSet);

    // The minute the spike spoiled: the overrun lamp is red.
    ASSERT_FALSE(spoiled.isNull());
    // The red is the painted colour of a lamp that is on. The grey checked below is the colour of
    // a lamp that is off.
    EXPECT_EQ(LampColour(spoiled, form, form.LEDUnderrun()), QColor(220, 30, 30));

    // In step: the telegram, the time set, the whole minute's bits.
    EXPECT_EQ(form.LblTime()->text(), "Mi  15.07.2026  9:59");
    EXPECT_EQ(form.LblSet()->text(), "Mi  15.07.2026  9:59");
    EXPECT_EQ(form.LblStatMsg()->text(),
              QString::fromUtf8("Zeit läuft synchron (noch 3 Versuche)"));
    EXPECT_EQ(form.LblBits1()->text().size(), 60);
    EXPECT_EQ(form.LblBits2()->text().size(), 58);
    EXPECT_EQ(form.LblSystime()->text(), "Mi 15.07.2026 09:59:00");
    EXPECT_EQ(form.LblSummer()->text(), " Sommerzeit ");
    const QImage shot = form.grab().toImage();
    EXPECT_EQ(LampColour(shot, form, form.LED()), QColor(20, 190, 40));
    EXPECT_EQ(LampColour(shot, form, form.LEDCont()), QColor(20, 190, 40));
    EXPECT_EQ(LampColour(shot, form, form.LEDSummertime()), QColor(30, 80, 230));
    EXPECT_EQ(LampColour(shot, form, form.LEDError()), QColor(70, 70, 70));
    EXPECT_EQ(LampColour(shot, form, form.LEDUnderrun()), QColor(70, 70, 70));
    // The bits are painted, not only held by their labels.
    const QRect bits(form.LblBits1()->mapTo(&form, QPoint(0, 0)), form.LblBits1()->size());
    // A blank label would give at most a background and one other colour. More than two distinct
    // pixels inside the label's rectangle means glyphs were drawn.
    QSet<QRgb> colours;
    for (int y = bits.top(); y <= bits.bottom(); ++y)
        for (int x = bits.left(); x <= bits.right(); ++x) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 2);
    // The screenshot is saved only when the variable is set, and the result of the test does not
    // depend on it.
    if (const QByteArray path = qgetenv("ZARVO_SCREENSHOT_DCF77"); !path.isEmpty())
        shot.save(QString::fromLocal8Bit(path));

    // A result of kDcfSet is expected to hide the form and leave it Accepted.
    form.Finish(out.result);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(Dcf77WindowTest, ClosesOnlyByItsButtonOrWithAResultAndOpensMinimisedInTheTray) {
    TFormDCF77 form;
    QSignalSpy cancel(&form, &TFormDCF77::cancelRequested);
    form.show();
    // Both the window's close request and Escape are tried. The form is expected to ignore both:
    // it stays visible and emits no cancelRequested.
    form.close();
    QTest::keyClick(&form, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(cancel.count(), 0);
    // Only the cancel button ends it: one signal, and the window hidden.
    form.BitBtn1()->click();
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_FALSE(form.isVisible());

    QWidget owner;  // never shown: the main window sits in the tray
    // With an owner that is never shown, the form is expected to open minimised.
    TFormDCF77 timedOut(Clock(), QTimeZone::systemTimeZone(), &owner);
    timedOut.show();
    EXPECT_TRUE(timedOut.isMinimized());
    // A result other than kDcfSet still hides the form, and Result() keeps the code.
    timedOut.Finish(kDcfNoSignal);
    EXPECT_FALSE(timedOut.isVisible());
    EXPECT_EQ(timedOut.Result(), kDcfNoSignal);
}

}  // namespace

namespace {

// The main window with a server whose radio clock reads what the test
// gives it: the reading runs as the engine's job while the window shows it.
class Dcf77MainWindowTest : public ::testing::Test {
  protected:
    // The window is destroyed first, while the server it was built on still exists. Then the
    // server is shut down. Finally the global setup factory is cleared, so a later test does not
    // reach a lambda that captures this test's locals by reference.
    ~Dcf77MainWindowTest() override {
        window.reset();
        if (server) server->Shutdown();
        SetDcfSetupFactory({});
    }
    // Writes an installation for station 3 with one terminal on COM1 and the radio clock active,
    // then builds the server and the main window on it. setup is called through the global factory
    // whenever the server asks for a reading's setup.
    void Start(std::function<TDcfSetup()> setup) {
        TKonfig::ResetPathWarning();
        const test::Installation inst = test::Installation(dir, {}, user)
                                            .Station(3)
                                            .YearsUpTo(2027)
                                            .Terminal("KT-420,COM1,A,Eingang,,,4")
                                            .User("StationNumber", "3")
                                            .User("DCF77Active", "1")
                                            .User("DCF77AtStart", "0");
        inst.Write();
        ServerOptions o = test::InstallationOptions(inst);
        // Every serial port the server opens is a fake driven by the scoped clock. The port number
        // and the error-text pointer are ignored.
        o.portOpener = [this](int, QString*) -> std::unique_ptr<ISerialPort> {
            return std::make_unique<FakeSerialPort>(clock.clock);
        };
        // Both factory arguments are ignored. Each call builds a fresh setup from the test's
        // lambda.
        SetDcfSetupFactory([setup](int, const QString&) { return setup(); });
        server = std::make_unique<TServer>(o);
        ASSERT_TRUE(server->CreateGlobals());
        // Every right asked for is granted, so menu actions are not refused.
        server->CheckRights = [](int) { return true; };
        window = std::make_unique<TFormZarvo232Main>(*server);
        server->InitMainWindow();
        window->show();
        server->Settle();
    }
    // findChild returns null once the radio-clock form is gone, and the waits below use this as
    // the sign that the window closed.
    TFormDCF77* Form() const { return window->findChild<TFormDCF77*>(); }
    // The check matches by suffix, so whatever precedes the message on a log line does not matter.
    bool Logged(const QString& text) const {
        for (const QString& line : server->EventLog().Lines())
            if (line.endsWith(text)) return true;
        return false;
    }

    test::OffscreenApp app;
    test::TempDir dir;
    test::ScriptedOperator op;
    // Fake serial ports run on this clock, not on the replay clocks the readings use.
    test::ClockScope clock{EncodeDate(2026, 12, 12) + EncodeTime(5, 4)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::unique_ptr<TServer> server;
    std::unique_ptr<TFormZarvo232Main> window;
};

TEST_F(Dcf77MainWindowTest, F5ShowsTheWindowAndItsCancelEndsTheReading) {
    // A receiver that says nothing, on the real tick counter: the reading
    // would wait five seconds for it.
    static SystemClock ticks;
    // setUtc collects each time set on this clock. Staying empty at the end shows that the
    // cancelled reading set nothing.
    FakePcClock pc;
    Start([&] {
        TDcfSetup s;
        // There are no edges at all, and the clock is the real one, so the reading is still
        // waiting when the button is clicked below.
        s.source = std::make_unique<TPlayedEdges>(std::vector<TEdge>{}, ticks);
        s.clock = &ticks;
        s.pcClock = &pc;
        return s;
    });
    // The action is found by object name. Triggering it starts the reading as the server's job and
    // opens the form under the main window.
    window->findChild<QAction*>("ItemDCF")->trigger();
    ASSERT_NE(Form(), nullptr);
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_EQ(window->StatusPanel(0), "Funkuhr wird gelesen");
    EXPECT_TRUE(server->JobRunning());
    Form()->BitBtn1()->click();
    // The test waits for both the job's end and the form's destruction, since either may come
    // first.
    ASSERT_TRUE(test::WaitUntil([&] { return !server->JobRunning() && !Form(); },
                                "the reading's end and its window closed"));
    EXPECT_TRUE(Logged("Funkuhr: Einlesen abgebrochen"));
    EXPECT_TRUE(pc.setUtc.isEmpty());
}

TEST_F(Dcf77MainWindowTest, WindowClosesWithTheResult) {
    QFile f(QStringLiteral(ZARVO_DCF_DATA "/clean.rec"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TDcfRecording rec;
    ASSERT_TRUE(ParseRecording(f.readAll(), rec, nullptr));
    // The test owns the replay, and it is created inside the setup call, so the raw clock pointers
    // handed over stay valid while the job runs. A second call would replace it.
    std::unique_ptr<TReplayClock> replay;
    Start([&] {
        replay = std::make_unique<TReplayClock>(rec.pcUtc, QTimeZone(rec.zone));
        TDcfSetup s;
        s.source = std::make_unique<TPlayedEdges>(rec.edges, *replay);
        s.clock = replay.get();
        s.pcClock = replay.get();
        return s;
    });
    // The toolbar button starts the same reading as the menu action.
    window->findChild<QToolButton*>("BtnSpeedDCF77")->click();
    ASSERT_TRUE(test::WaitUntil([&] { return !server->JobRunning() && !Form(); },
                                "the reading's end and its window closed"));
    EXPECT_TRUE(Logged("Funkuhrzeit gestellt auf 12.12.26  05:07:00"));
}

}  // namespace
