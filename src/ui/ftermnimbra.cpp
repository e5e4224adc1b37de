/*
 * Builds the network-terminal search window: a four-column list fed by TNimbraSearch and side
 * buttons to search, query a version, beep, confirm or cancel. The search starts on the first show
 * and again on each Suchen click, and each listChanged rebuilds the list while keeping the
 * selected address. Version and beep calls go through the replaceable QueryVersion and Beep
 * functions and run on the dialog's own thread pool. A version result comes back to the window
 * thread through a queued call before it is shown, and the destructor waits for all pool tasks.
 */
#include "ui/ftermnimbra.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QVBoxLayout>

#include "platform/operator.h"
#include "terminal/termip.h"

namespace zarvo {

TFormTermNimbra::TFormTermNimbra(const QString& target, QWidget* parent)
    : QDialog(parent), target_(target) {
    setObjectName(QStringLiteral("FormTermNimbra"));
    setWindowTitle(QStringLiteral("Nimbra Terminals"));
    // Each call makes its own TTermIP, so tasks running at the same time on the pool share no
    // connection object.
    QueryVersion = [](const QString& address, QString& text) {
        TTermIP ip;
        ip.Host = address;
        return ip.QueryVersion(text);
    };
    Beep = [](const QString& address) {
        TTermIP ip;
        ip.Host = address;
        return ip.Beep();
    };

    LBoxTerminals = new QTreeWidget(this);
    LBoxTerminals->setObjectName(QStringLiteral("LBoxTerminals"));
    LBoxTerminals->setRootIsDecorated(false);
    LBoxTerminals->setHeaderLabels({QStringLiteral("IP Adresse"), QStringLiteral("MAC Adresse"),
                                    QStringLiteral("Lantronix"),
                                    QStringLiteral("Version Terminal")});
    LBoxTerminals->header()->resizeSection(0, 120);
    LBoxTerminals->header()->resizeSection(1, 130);
    LBoxTerminals->header()->resizeSection(2, 90);
    auto button = [this](const char* name, const QString& text, const QString& hint) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        // With autoDefault off, Return does not press whichever side button has focus; only OK,
        // set as default, reacts to it.
        b->setAutoDefault(false);
        return b;
    };
    BtnSearch =
        button("BtnSearch", QStringLiteral("&Suchen"), QStringLiteral("Nochmal suchen ..."));
    BtnVersion =
        button("BtnVersion", QStringLiteral("&Version"), QStringLiteral("Version abfragen ..."));
    BtnBeep = button("BtnBeep", QStringLiteral("&Beep"), QStringLiteral("Send Beep"));
    BtnOK = button("BtnOK", QStringLiteral("OK"), QString());
    BtnOK->setDefault(true);
    BtnCancel = button("BtnCancel", QStringLiteral("Abbrechen"), QString());

    auto* side = new QVBoxLayout;
    side->addWidget(BtnSearch);
    side->addWidget(BtnVersion);
    side->addWidget(BtnBeep);
    side->addStretch();
    side->addWidget(BtnOK);
    side->addWidget(BtnCancel);
    auto* main = new QHBoxLayout(this);
    main->addWidget(LBoxTerminals, 1);
    main->addLayout(side);
    resize(560, 260);

    connect(BtnSearch, &QPushButton::clicked, this, &TFormTermNimbra::BtnSearchClick);
    connect(BtnVersion, &QPushButton::clicked, this, &TFormTermNimbra::BtnVersionClick);
    connect(BtnBeep, &QPushButton::clicked, this, &TFormTermNimbra::BtnBeepClick);
    connect(BtnOK, &QPushButton::clicked, this, &TFormTermNimbra::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&search_, &TNimbraSearch::listChanged, this, &TFormTermNimbra::ShowList);
}

TFormTermNimbra::~TFormTermNimbra() {
    // Pool tasks capture this. Waiting here keeps a running query from using the dialog after it
    // is destroyed.
    pool_.waitForDone();
}

void TFormTermNimbra::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // searched_ limits the automatic search to the first show; hiding and showing again does not
    // search again.
    if (!searched_) {
        searched_ = true;
        BtnSearchClick();
    }
}

void TFormTermNimbra::BtnSearchClick() {
    search_.Search(target_);
}

void TFormTermNimbra::ShowList() {
    // The selection is read before clear, which discards it. For example, if 'a' was selected and
    // the new list still holds 'a', that row becomes current again, so a refresh during a running
    // search keeps the choice.
    const QString selected = SelectedAddress();
    LBoxTerminals->clear();
    for (const TNimbraItem& item : search_.List().Items()) {
        auto* row = new QTreeWidgetItem(
            LBoxTerminals, QStringList{item.address, item.mac, item.firmware, item.version});
        const QColor colour = item.answered ? Qt::black : Qt::red;
        for (int c = 0; c < 4; ++c) row->setForeground(c, colour);
        // Rows with no answer are red in every column; the user data stores 1 or 0 for answered or
        // not.
        row->setData(0, Qt::UserRole, item.answered ? 1 : 0);  // the image of the item
        if (item.address == selected) LBoxTerminals->setCurrentItem(row);
    }
}

QString TFormTermNimbra::SelectedAddress() const {
    const QTreeWidgetItem* item = LBoxTerminals->currentItem();
    // A current item can exist without being selected, and only a selected item counts as a
    // choice.
    return item && item->isSelected() ? item->text(0) : QString();
}

void TFormTermNimbra::BtnVersionClick() {
    const QString address = SelectedAddress();
    if (address.isEmpty()) return;
    // The button stays disabled until the queued result re-enables it, so it cannot start a second
    // query meanwhile.
    BtnVersion->setEnabled(false);
    // The function is copied into the task, so replacing QueryVersion later does not change a
    // query that is already running.
    auto query = QueryVersion;
    pool_.start([this, query, address] {
        QString text;
        const int result = query(address, text);
        // A module that does not answer gets a hint, not an empty box.
        if (text.isEmpty())
            text =
                address + QStringLiteral(": ") +
                (result == kIpNoConnection ? QStringLiteral("keine Verbindung")
                 : result == kIpTimeout    ? QStringLiteral("keine Antwort")
                                        : QString::fromUtf8("Antwort leer oder Prüfsumme falsch"));
        // Widgets may only be touched on the window thread. The lambda queued with this as its
        // context runs there: it re-enables the button, shows the text, then emits versionShown.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                BtnVersion->setEnabled(true);
                Operator().ShowInfo(text);
                emit versionShown(text);
            },
            Qt::QueuedConnection);
    });
}

void TFormTermNimbra::BtnBeepClick() {
    const QString address = SelectedAddress();
    if (address.isEmpty()) return;
    auto beep = Beep;
    // The beep's result is ignored. The task touches no widget and does not capture this.
    pool_.start([beep, address] { beep(address); });
}

void TFormTermNimbra::BtnOKClick() {
    // Without a chosen terminal OK is Cancel: the station keeps its address.
    if (SelectedAddress().isEmpty())
        reject();
    else
        accept();
}

}  // namespace zarvo
