// The settings dialog and the network-terminal search on the offscreen
// platform, driven through their buttons, fields and tree. With
// ZARVO_SCREENSHOT_DIR set, the dialog's three pages are saved there.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidgetItemIterator>
#include <atomic>

#include "records/person.h"
#include "settings/inifile.h"
#include "settings/konfigfixture.h"
#include "settings/konfigkeys.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "support/wait.h"
#include "terminal/modulestandin.h"
#include "terminal/termip.h"
#include "ui/fkonfig.h"
#include "ui/ftermnimbra.h"

using namespace zarvo;

namespace {

// Each test opens the settings dialog on a fresh fixture installation. op.shown collects any
// message the code tried to show, and several asserts print it when OK does not accept.
class KonfigDialogUiTest : public ::testing::Test {
  protected:
    // active is kept in the fixture because the dialog is built on a reference to it. The folder
    // chooser is stubbed to answer empty, so no file dialog opens. Waiting for the window to
    // become active lets focus-driven steps, such as in-place naming, work.
    std::unique_ptr<TFormKonfig> Open(bool expert = true, const QString& firstArg = {}) {
        active = inst.Active(firstArg);
        auto d = std::make_unique<TFormKonfig>(*active, inst.Env(firstArg), expert, *inst.user);
        d->ChooseFolder = [](const QString&) { return QString(); };
        d->show();
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
        return d;
    }
    // Searches the whole tree for an exact text and returns the first match, or null if there is
    // none.
    static QTreeWidgetItem* Item(TFormKonfig& d, const QString& text) {
        const auto found = d.LBoxStationen->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }

    test::OffscreenApp app;
    test::ScriptedOperator op;  // no message box may open here
    test::KonfigInstallation inst;
    // The settings the open dialog was built on. Open replaces it, so it must not be replaced
    // while an older dialog is still in use.
    std::unique_ptr<TKonfig> active;
};

}  // namespace

TEST_F(KonfigDialogUiTest, OpensOnItsPagesWithTheTree) {
    auto d = Open();
    d->SetPage(kPageInstallation);
    EXPECT_EQ(d->windowTitle(), "Grundeinstellung - Installation");
    QStringList tabs;
    // Tabs hidden for this user are left out, so the list holds only the pages that can be
    // reached.
    for (int i = 0; i < d->PageKonfig->count(); ++i)
        if (d->PageKonfig->isTabVisible(i)) tabs << d->PageKonfig->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Installation", "Stationen/Terminals", "Zeitsynchronisation"}));
    EXPECT_EQ(d->ComboStation->currentText(), "S1 Halle");
    EXPECT_EQ(d->EditDataPath->text(), inst.SettingsDir());
    EXPECT_FALSE(d->EditDataPath->isEnabled());
    EXPECT_TRUE(d->GrpPasswords->isVisible());
    for (QLineEdit* e : d->EditPasswort) {
        EXPECT_TRUE(e->text().isEmpty()) << "a stored hash is never shown";
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    }
    // Shots are saved only when the variable is set. Each call saves the dialog as it is at that
    // step.
    const QString shots = qEnvironmentVariable("ZARVO_SCREENSHOT_DIR");
    auto shoot = [&](const char* name) {
        if (!shots.isEmpty()) d->grab().save(QDir(shots).filePath(QString::fromLatin1(name)));
    };
    shoot("konfig-installation.png");

    d->SetPage(kPageStationen);
    EXPECT_EQ(d->windowTitle(), "Grundeinstellung - Stationen/Terminals");
    ASSERT_EQ(d->LBoxStationen->topLevelItemCount(), 1);
    QTreeWidgetItem* root = d->LBoxStationen->topLevelItem(0);
    EXPECT_EQ(root->text(0), "KVL Broker");
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), "S1 Halle");
    EXPECT_EQ(root->child(0)->child(2)->text(0), "COM Port 3/Modem (0123456)");
    EXPECT_TRUE(root->child(0)->isExpanded());
    // Selecting a node fills the property panel beside the tree with that node's fields.
    d->LBoxStationen->setCurrentItem(Item(*d, "S1 Halle"));
    EXPECT_EQ(d->LblPropTitle->text(), "Station S1");
    EXPECT_TRUE(d->PnlStation->isVisible());
    EXPECT_EQ(d->EditName->text(), "Halle");
    EXPECT_EQ(d->EditBrokerPath->text(), "C:\\Inst\\DATA232\\");
    EXPECT_EQ(d->EditStationPath->text(), inst.SettingsDir());
    EXPECT_TRUE(d->LblName->isVisible());
    shoot("konfig-stationen.png");
    // Broker and port have no name: neither field nor label.
    for (const char* node : {"KVL Broker", "COM Port 3/Modem (0123456)"}) {
        d->LBoxStationen->setCurrentItem(Item(*d, node));
        EXPECT_FALSE(d->EditName->isVisible()) << node;
        EXPECT_FALSE(d->LblName->isVisible()) << node;
    }
    shoot("konfig-port.png");
    d->LBoxStationen->setCurrentItem(Item(*d, "KVL Broker"));
    shoot("konfig-broker.png");

    d->SetPage(kPageZeit);
    EXPECT_EQ(d->windowTitle(), "Grundeinstellung - Zeitsynchronisation");
    EXPECT_TRUE(d->GrpRechnerzeit->isVisible());
    EXPECT_EQ(d->ComboDCFPort->count(), 7);
    shoot("konfig-zeit.png");
    // The radio clock switched on from off: the times it keeps when off
    // are offered, not "00:00, then every 00:00".
    ASSERT_FALSE(d->CheckDCF->isChecked());
    EXPECT_EQ(d->EditDCFTime->time(), QTime(0, 0));
    // A real mouse click goes through the dialog's click handling, which fills in the times. A
    // plain setChecked would not.
    QTest::mouseClick(d->CheckDCF, Qt::LeftButton);
    ASSERT_TRUE(d->CheckDCF->isChecked());
    EXPECT_EQ(d->EditDCFStart->time(), QTime(0, 55));
    EXPECT_EQ(d->EditDCFTime->time(), QTime(1, 0));
    shoot("konfig-zeit-dcf.png");
}

TEST_F(KonfigDialogUiTest, AddingATerminalThroughTheButtonAndOkWritesKorvalisNeu) {
    auto d = Open();
    d->SetPage(kPageStationen);
    // The new terminal is added under the selected port.
    d->LBoxStationen->setCurrentItem(Item(*d, "COM Port 1"));
    ASSERT_TRUE(d->BtnNewStatTerm->isEnabled());
    QTest::mouseClick(d->BtnNewStatTerm, Qt::LeftButton);
    // The new terminal is named in place, starting with its plain name.
    QTreeWidgetItem* added = d->LBoxStationen->currentItem();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->text(0), "Neues Terminal");
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Selecting all first makes the typed name replace the proposed one instead of being appended
    // to it.
    editor->selectAll();
    QTest::keyClicks(editor, "Pforte");
    QTest::keyClick(editor, Qt::Key_Return);
    // Once named, the node is expected to show as "T3 Pforte": number 3, followed by the typed
    // name.
    const bool named = static_cast<bool>(test::WaitUntil(
        [&] { return Item(*d, "T3 Pforte") != nullptr; }, "the new terminal named"));
    // The tree's texts are collected before the assert, so a failure lists every node.
    QStringList texts;
    for (QTreeWidgetItemIterator it(d->LBoxStationen); *it; ++it) texts << (*it)->text(0);
    ASSERT_TRUE(named) << "on COM1 with address C: " << texts.join('|').toStdString();
    EXPECT_EQ(d->LBoxStationen->currentItem()->text(0), "T3 Pforte");
    EXPECT_EQ(d->EditAddress->text(), "C");

    QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted) << op.shown.join('|').toStdString();
    const auto neu = TIniFile::Open(inst.SettingsDir() + "KORVALIS.NEU");
    // The new terminal is written as Terminal2 of station section Terminals_1, on COM1 with
    // address C.
    EXPECT_EQ(neu->ReadString("Terminals_1", "Terminal2", ""), "KT-420,COM1,C,Pforte,,,4");
    // The modem terminal that was loaded is written back unchanged, with all its fields.
    EXPECT_EQ(neu->ReadString("Terminals_1", "Terminal4", ""),
              "KT-420,COM9,D,Aussen,,,4,Modem 1,0123456,00:00,12:00,300,10");
}

TEST_F(KonfigDialogUiTest, CancelDuringNamingRemovesTheNewNode) {
    auto d = Open();
    d->SetPage(kPageStationen);
    d->LBoxStationen->setCurrentItem(Item(*d, "T2 Lager"));
    QTest::mouseClick(d->BtnNewStatTerm, Qt::LeftButton);
    // Adding puts a fifth terminal definition into the working copy at once, before the naming
    // ends.
    EXPECT_EQ(d->Model().WorkingCopy().Stations[0].TerminalDefs.Count(), 5);
    EXPECT_FALSE(d->BtnNewStatTerm->isEnabled()) << "no adding while naming";
    QTest::mouseClick(d->BtnCancel, Qt::LeftButton);
    // Lets queued events run before the tree and the working copy are checked.
    QTest::qWait(20);
    EXPECT_TRUE(d->isVisible()) << "Cancel only ended the naming";
    EXPECT_EQ(d->Model().WorkingCopy().Stations[0].TerminalDefs.Count(), 4);
    EXPECT_EQ(Item(*d, "Neues Terminal"), nullptr);
    // The second Cancel closes the dialog, and no KORVALIS.NEU is written.
    QTest::mouseClick(d->BtnCancel, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(inst.dir.Exists("DATA232/KORVALIS.NEU"));
}

// Each case opens a new dialog. The flags give what is expected for an expert, for the maintenance
// password, and for a station fixed by the first argument.
TEST_F(KonfigDialogUiTest, WhatTheUserSees) {
    struct Case {
        const char* legend;
        bool expert;
        QString firstArg;
        bool passwords;
        bool rechnerzeit;
        bool stationChoice;
    };
    const Case cases[] = {
        {"expert", true, {}, true, true, true},
        {"maintenance password", false, {}, false, true, true},
        {"station fixed by S:1", true, "S:1", true, false, false},
    };
    for (const Case& c : cases) {
        auto d = Open(c.expert, c.firstArg);
        EXPECT_EQ(d->GrpPasswords->isVisible(), c.passwords) << c.legend;
        // isHidden looks at the group's own flag, so the answer does not depend on which page is
        // showing.
        EXPECT_EQ(!d->GrpRechnerzeit->isHidden(), c.rechnerzeit) << c.legend;
        EXPECT_EQ(d->ComboStation->isEnabled(), c.stationChoice) << c.legend;
        d->SetPage(kPageStationen);
        d->LBoxStationen->setCurrentItem(Item(*d, "S1 Halle"));
        EXPECT_EQ(d->ChkTimed->isVisible(), c.expert) << c.legend;
        EXPECT_EQ(d->ChkCopySettings->isVisible(), c.expert) << c.legend;
        d->LBoxStationen->setCurrentItem(Item(*d, "KVL Broker"));
        EXPECT_EQ(d->EditZutTage->isVisible(), c.expert) << c.legend;
        // The broker panel is disabled in all three cases.
        EXPECT_FALSE(d->PnlBroker->isEnabled()) << c.legend;
    }
    // Expert status is decided here by first name alone: "VIP" counts, "Install" does not.
    TPerson user;
    user.SetFirstName("Install");
    EXPECT_FALSE(IsExpertUser(user));
    user.SetFirstName("VIP");
    EXPECT_TRUE(IsExpertUser(user));
}

// Every setting that the key table maps to a dialog control, stored at a
// value of its own, is filled into the dialog and read back unchanged on
// OK. Numbers differ by row and ticks follow one bit of the row's number
// per run, so that a field read into another setting than it showed, or
// a unit mixed up, shows. Which widget shows which setting is the next
// test's.
class KonfigDialogPlainRows : public KonfigDialogUiTest, public ::testing::WithParamInterface<int> {
  protected:
    // A row is plain when it names a dialog control. Rows whose control holds monostate have none
    // and are skipped.
    static bool IsPlain(const TKonfigKey& row) {
        return !std::holds_alternative<std::monostate>(row.control);
    }
    // n = 100 + index + bit, so row 5 in run 2 gets 107. Booleans take bit `bit` of the index: row
    // 6 (binary 110) is false in run 0 and true in runs 1 and 2. A time of 107 becomes 107 seconds
    // or 107 minutes by the row's unit, and a string becomes "N107". Member types not matched here
    // keep their value.
    static void Set(TKonfigValues& v, const TKonfigKey& row, int index, int bit) {
        const int n = 100 + index + bit;
        std::visit(
            [&](auto m) {
                using M = decltype(m);
                if constexpr (std::is_same_v<M, bool TKonfigValues::*>)
                    v.*m = ((index >> bit) & 1) != 0;
                else if constexpr (std::is_same_v<M, int32_t TKonfigValues::*> ||
                                   std::is_same_v<M, uint8_t TKonfigValues::*>)
                    v.*m = n;
                else if constexpr (std::is_same_v<M, TDateTime TKonfigValues::*>)
                    v.*m = n * (row.unit == TKeyUnit::Seconds ? kSecond : kMinute);
                else if constexpr (std::is_same_v<M, QString TKonfigValues::*>)
                    v.*m = QStringLiteral("N%1").arg(n);
            },
            row.member);
    }
    // The row's value as stored, to compare.
    static QString Text(const TKonfigValues& v, const TKonfigKey& row) {
        // Times are compared as whole seconds, so tiny differences from converting through a
        // widget do not count. Lists give a fixed text, so their comparison always passes.
        return std::visit(
            [&](auto m) -> QString {
                using M = decltype(m);
                if constexpr (std::is_same_v<M, TDateTime TKonfigValues::*>)
                    return QString::number(RoundToSeconds(v.*m));
                else if constexpr (std::is_same_v<M, QString TKonfigValues::*>)
                    return v.*m;
                else if constexpr (std::is_same_v<M, bool TKonfigValues::*> ||
                                   std::is_same_v<M, int32_t TKonfigValues::*> ||
                                   std::is_same_v<M, uint8_t TKonfigValues::*>)
                    return QString::number(static_cast<int>(v.*m));
                else
                    return QStringLiteral("a list is no plain field");
            },
            row.member);
    }
};

TEST_P(KonfigDialogPlainRows, ComeBackAsStored) {
    const int bit = GetParam();
    // The run starts from the installation's active values, so rows that are not plain keep values
    // that load.
    TKonfigValues stored = *inst.Active();
    const auto rows = KonfigKeys();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (IsPlain(rows[i])) Set(stored, rows[i], static_cast<int>(i), bit);
    // Rows kept in the installation go into KORVALIS.INI, which UpdateFile writes to disk.
    const auto ini = TIniFile::Open(inst.SettingsDir() + "KORVALIS.INI");
    WriteKeys(stored, *ini, TKeyStore::Installation);
    ini->UpdateFile();
    // Rows kept in the registry go to the user key, so the dialog loads every plain row from its
    // own place.
    for (const TKonfigKey& row : rows)
        if (IsPlain(row) &&
            (row.store == TKeyStore::RegInstall || row.store == TKeyStore::RegAnzeige))
            WriteKey(stored, *inst.user, row);

    auto d = Open();
    // This is a copy taken before OK, because `read` below is a reference to the working copy,
    // which OK may change.
    const TKonfigValues filled = d->Model().WorkingCopy();
    QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    ASSERT_EQ(d->result(), QDialog::Accepted) << op.shown.join('|').toStdString();
    const TKonfigValues& read = d->Model().WorkingCopy();
    for (const TKonfigKey& row : rows) {
        if (!IsPlain(row)) continue;
        // Load steps of their own may correct a value (the managed years,
        // the month lock): the dialog starts from what the load made.
        if (!(row.flags & kKeyOwnStep)) {
            EXPECT_EQ(Text(filled, row), Text(stored, row)) << row.key << ": not loaded as stored";
        }
        // Every plain row, with or without its own load step, must come back from OK as the dialog
        // showed it.
        EXPECT_EQ(Text(read, row), Text(filled, row)) << row.key;
    }
}

// Six runs, one for each bit 0 to 5 of the row index.
INSTANTIATE_TEST_SUITE_P(RowBits, KonfigDialogPlainRows, ::testing::Range(0, 6));

// A value the user changes in a plain field is the one stored on OK.
TEST_F(KonfigDialogUiTest, ChangedPlainFieldsAreStored) {
    // Widget by object name, value to set, registry key, and the text expected under Installation.
    struct Case {
        const char* widget;
        QVariant value;
        const char* key;
        const char* stored;
    };
    // Times are stored as minutes: 1:10 gives "70" and 2:00 gives "120".
    const Case cases[] = {
        {"CheckTermInitStart", false, "ServerTermInitStart", "0"},
        {"CheckTermInitAll", true, "ServerTermInitAll", "1"},
        {"EditPollIntv", 25, "PollIntv", "25"},
        {"CheckAutostart", true, "ServerAutostart", "1"},
        {"EditAutostart", 42, "ServerAutostartTime", "42"},
        {"CheckMinTaskbar", true, "ServerMinTaskbar", "1"},
        {"CheckTermDebug", true, "TermDebug", "1"},
        {"CheckTurbo", false, "TermAllowTurbo", "0"},
        {"CheckKommGeh", true, "TermKommGeh", "1"},
        {"CheckDCFAtStart", false, "DCF77AtStart", "0"},
        {"EditSyncStart", QTime(1, 10), "SyncStart", "70"},
        {"EditSyncTime", QTime(2, 0), "SyncTime", "120"},
        {"CheckSyncAtStart", false, "SyncAtStart", "0"},
        {"ChkTermTimeWarn", false, "TermTimeWarn", "0"},
        {"EditMaxTimeDiff", 90, "MaxTermTimeDiff", "90"},
        {"CheckDCF", true, "DCF77Active", "1"},
    };
    auto d = Open();
    for (const Case& c : cases) {
        // The widget's type decides the setter. Anything that is neither a check box nor a time
        // edit is taken to be a spin box.
        QWidget* w = d->findChild<QWidget*>(QString::fromLatin1(c.widget));
        ASSERT_NE(w, nullptr) << c.widget;
        if (auto* box = qobject_cast<QCheckBox*>(w))
            box->setChecked(c.value.toBool());
        else if (auto* time = qobject_cast<QTimeEdit*>(w))
            time->setTime(c.value.toTime());
        else
            qobject_cast<QSpinBox*>(w)->setValue(c.value.toInt());
    }
    QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    ASSERT_EQ(d->result(), QDialog::Accepted) << op.shown.join('|').toStdString();
    for (const Case& c : cases)
        EXPECT_EQ(inst.user->ReadText("Installation", c.key).toStdString(), c.stored) << c.widget;
}

TEST_F(KonfigDialogUiTest, NimbraStationTakesTheChosenAddress) {
    auto d = Open();
    d->SetPage(kPageStationen);
    // Another station's nodes are read only; make S2 the own station first.
    d->ComboStation->setCurrentIndex(1);
    d->LBoxStationen->setCurrentItem(Item(*d, "S2 Pforte"));
    // For this station the broker path field is labelled as an IP address, and the station path is
    // hidden.
    EXPECT_EQ(d->LblBrokerPath->text(), "IP Adresse");
    EXPECT_FALSE(d->EditStationPath->isVisible());
    d->ChooseNimbraTerminal = [] { return QString(); };  // OK without a choice: nothing changes
    QTest::mouseClick(d->BtnBrokerPath, Qt::LeftButton);
    // An empty choice keeps the address that was there.
    EXPECT_EQ(d->EditBrokerPath->text(), "192.168.1.50");
    d->ChooseNimbraTerminal = [] { return QStringLiteral("192.168.1.77"); };
    QTest::mouseClick(d->BtnBrokerPath, Qt::LeftButton);
    EXPECT_EQ(d->EditBrokerPath->text(), "192.168.1.77");
    // The chosen address also reaches the working copy's station 2, not only the field.
    EXPECT_EQ(d->Model().WorkingCopy().Stations.FindByNumber(2)->BrokerPath, "192.168.1.77");
}

TEST_F(KonfigDialogUiTest, LoadFailureKeepsOkFromSaving) {
    active = inst.Active();
    // KORVALIS.INI is overwritten with an empty section header before the dialog opens. The dialog
    // is expected to show a load error and to disable OK.
    inst.dir.Write("DATA232/KORVALIS.INI", "[Installation]\r\n");
    TFormKonfig d(*active, inst.Env(), true, *inst.user);
    d.show();
    EXPECT_FALSE(d.BtnOK->isEnabled());
    EXPECT_FALSE(d.LblLoadError->text().isEmpty());
}

namespace {

using test::ModuleReply;

struct SearchModules {
    SearchModules()
        : prefix(test::RandomLoopbackPrefix()),
          udp({{prefix + "1", QByteArray("\x00\x20\x4A\x00\x00\x01", 6), "V6.1", true},
               {prefix + "2", QByteArray("\x00\x20\x4A\x00\x00\x02", 6), "V6.2", false}},
              kDiscoveryPort) {}
    QString prefix;
    test::UdpModuleStandIn udp;
};

}  // namespace

TEST_F(KonfigDialogUiTest, SearchDialogListsTheModulesAndStaysResponsive) {
    SearchModules m;
    ASSERT_TRUE(m.udp.Ok());
    // The search starts from the first module's address.
    TFormTermNimbra d(m.prefix + "1");
    // Terminals slow to tell their version, here until the test lets them:
    // the window goes on meanwhile.
    std::atomic<bool> release{false};
    std::atomic<int> asked{0};
    std::atomic<bool> onWindowThread{false};
    // The query blocks until release is set, and notes whether it ran on the window's thread. The
    // text uses the address's fourth octet, so prefix + "1" gives "NB 1".
    d.Search().QueryVersion = [&](const QString& address, QString& text) {
        if (QThread::currentThread() == qApp->thread()) onWindowThread = true;
        ++asked;
        EXPECT_TRUE(test::WaitUntil([&] { return release.load(); }, "the version query's release"));
        text = "NB " + address.section('.', 3, 3);
        return kIpOk;
    };
    d.show();
    EXPECT_EQ(d.windowTitle(), "Nimbra Terminals");
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << d.LBoxTerminals->headerItem()->text(c);
    EXPECT_EQ(headers, QStringList({"IP Adresse", "MAC Adresse", "Lantronix", "Version Terminal"}));
    // Both rows must be listed while a query is still blocked, which shows that listing does not
    // wait for versions.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return asked.load() > 0 && d.LBoxTerminals->topLevelItemCount() == 2; },
        "both modules listed while a version query waits"));
    EXPECT_FALSE(onWindowThread) << "the version queries block the window";
    release = true;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Checks both version columns, since the two queries may finish in either order.
            return !d.LBoxTerminals->topLevelItem(1)->text(3).isEmpty() &&
                   !d.LBoxTerminals->topLevelItem(0)->text(3).isEmpty();
        },
        "both versions shown"));
    QTreeWidgetItem* first = d.LBoxTerminals->topLevelItem(0);
    QTreeWidgetItem* second = d.LBoxTerminals->topLevelItem(1);
    EXPECT_EQ(first->text(0), m.prefix + "1");
    EXPECT_EQ(first->text(1), "00:20:4A:00:00:01");
    EXPECT_EQ(first->text(2), "V6.1");
    EXPECT_EQ(first->text(3), "NB 1");
    EXPECT_EQ(first->foreground(0).color(), QColor(Qt::black)) << "answered F8";
    EXPECT_EQ(second->foreground(0).color(), QColor(Qt::red));

    // OK without a selection is Cancel.
    d.LBoxTerminals->clearSelection();
    // With the selection cleared, OK is expected to reject.
    QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);

    d.show();
    d.LBoxTerminals->setCurrentItem(second);
    // This is the form's own query, used by the Version button. It is separate from the search's
    // QueryVersion above.
    d.QueryVersion = [](const QString&, QString& text) {
        text = "NB-9";
        return kIpOk;
    };
    QSignalSpy shown(&d, &TFormTermNimbra::versionShown);
    QTest::mouseClick(d.BtnVersion, Qt::LeftButton);
    // The wait is bounded by WaitBound, in milliseconds.
    ASSERT_TRUE(shown.wait(static_cast<int>(test::WaitBound().count())));
    EXPECT_EQ(op.shown.last(), "NB-9");
    // A module that stays silent: the box says so instead of staying empty.
    d.QueryVersion = [](const QString&, QString&) { return kIpTimeout; };
    QTest::mouseClick(d.BtnVersion, Qt::LeftButton);
    ASSERT_TRUE(shown.wait(static_cast<int>(test::WaitBound().count())));
    EXPECT_EQ(op.shown.last(), m.prefix + "2: keine Antwort");
    QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // OK with a row selected accepts, and SelectedAddress returns that row's address.
    EXPECT_EQ(d.SelectedAddress(), m.prefix + "2");
}
