/*
 * Builds the terminal information window over a TTimeStat engine: a five-column list from the
 * engine's lines, a warning panel with three exclusive choices and date and time fields, and OK
 * and Schließen buttons. Each operator action goes to the engine first. Refresh then copies the
 * engine's choice, enable states and proposed date and time back into the widgets. Without a
 * warning only the list and Schließen show. ShowTimeStat runs the window modally and, through a
 * file-wide guarded pointer, lets only one be open at a time; OpenTimeStat returns that window.
 */
#include "ui/ftimest.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace zarvo {

namespace {

// Holds the window while ShowTimeStat's exec runs. As a QPointer it also reads null once the form
// is destroyed.
QPointer<TFormTimeStat> g_open;

}  // namespace

TFormTimeStat::TFormTimeStat(TTimeStat& engine, QWidget* parent)
    : QDialog(parent), engine_(engine) {
    setWindowTitle(QStringLiteral("Terminalinformation"));
    setObjectName(QStringLiteral("FormTimeStat"));
    // The list is built first because its column widths set the window width. For example,
    // 200+70+32+32+250 = 584, and 584 + 48 = 632, which is more than 580, so the window is 632
    // wide. With a warning the window is 420 high, without one 300.
    const int listWidth = CreateList();
    CreateMessagePanel();
    auto* buttons = CreateButtons();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(pnlMessage_);
    layout->addLayout(buttons);
    resize(std::max(580, listWidth + 48), engine_.Warning() ? 420 : 300);

    pnlMessage_->setVisible(engine_.Warning());
    btnOK_->setVisible(engine_.Warning());
    // Without a warning OK is hidden, so Schließen becomes the default button for Return.
    if (!engine_.Warning()) btnClose_->setDefault(true);
    Connect();
    Refresh();
}

int TFormTimeStat::CreateList() {
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("LBoxTerminals"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("Terminal"), QStringLiteral("Typ"), QStringLiteral("ZV"),
                            QStringLiteral("SW"), QStringLiteral("Zeitdifferenz")});
    list_->header()->setStretchLastSection(false);
    const int widths[] = {200, 70, 32, 32, 200};
    for (int i = 0; i < 5; ++i) list_->setColumnWidth(i, widths[i]);
    for (const QString& line : engine_.Lines())
        list_->addTopLevelItem(new QTreeWidgetItem(line.split(QLatin1Char(';'))));
    // This runs before Connect, so presetting the engine's selection does not call back into
    // engine_.Select.
    if (engine_.Selected() >= 0) list_->setCurrentItem(list_->topLevelItem(engine_.Selected()));
    // The time and its difference must show whole.
    constexpr int kPadding = 16;
    list_->setColumnWidth(
        4, std::max(widths[4],
                    static_cast<QAbstractItemView*>(list_)->sizeHintForColumn(4) + kPadding));
    // The sum is taken after column 4 may have been widened, so the constructor sizes the window
    // to the final widths.
    int listWidth = 0;
    for (int i = 0; i < 5; ++i) listWidth += list_->columnWidth(i);
    return listWidth;
}

void TFormTimeStat::CreateMessagePanel() {
    pnlMessage_ = new QWidget(this);
    pnlMessage_->setObjectName(QStringLiteral("PnlMessage"));
    auto* lblMessage = new QLabel(
        QStringLiteral("ACHTUNG: Mindestens ein Terminal weicht sehr stark von der Rechneruhr ab."),
        pnlMessage_);
    lblMessage->setObjectName(QStringLiteral("LblMessage"));
    QFont bold = lblMessage->font();
    bold.setBold(true);
    lblMessage->setFont(bold);
    btnRechner_ = new QRadioButton(
        QStringLiteral("&Rechneruhr ist richtig. Alle Terminals entsprechend stellen."),
        pnlMessage_);
    btnRechner_->setObjectName(QStringLiteral("BtnRechner"));
    btnTerminal_ = new QRadioButton(
        QString::fromUtf8(
            "Rechneruhr und alle &Terminals entsprechend dem ausgewählten Terminal stellen"),
        pnlMessage_);
    btnTerminal_->setObjectName(QStringLiteral("BtnTerminal"));
    btnEdit_ = new QRadioButton(QStringLiteral("R&echneruhr und alle Terminals wie folgt stellen"),
                                pnlMessage_);
    btnEdit_->setObjectName(QStringLiteral("BtnEdit"));
    // None is checked until the operator clicks one.
    auto* group = new QButtonGroup(this);
    // In an exclusive group, checking one button unchecks the others.
    group->setExclusive(true);
    for (QRadioButton* b : {btnRechner_, btnTerminal_, btnEdit_}) group->addButton(b);
    editDate_ = new QDateEdit(pnlMessage_);
    editDate_->setObjectName(QStringLiteral("EditDate"));
    editDate_->setCalendarPopup(true);
    editDate_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    editTime_ = new QTimeEdit(pnlMessage_);
    editTime_->setObjectName(QStringLiteral("EditTime"));
    editTime_->setDisplayFormat(QStringLiteral("HH:mm"));

    auto* editRow = new QHBoxLayout;
    editRow->addWidget(btnEdit_);
    editRow->addWidget(editDate_);
    editRow->addWidget(editTime_);
    editRow->addStretch();
    auto* panel = new QVBoxLayout(pnlMessage_);
    panel->addWidget(lblMessage);
    panel->addWidget(btnRechner_);
    panel->addWidget(btnTerminal_);
    panel->addLayout(editRow);
}

QHBoxLayout* TFormTimeStat::CreateButtons() {
    btnOK_ = new QPushButton(QStringLiteral("&OK"), this);
    btnOK_->setObjectName(QStringLiteral("BtnOK"));
    btnOK_->setDefault(true);
    btnClose_ = new QPushButton(QString::fromUtf8("&Schließen"), this);
    btnClose_->setObjectName(QStringLiteral("BtnClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnClose_);
    return buttons;
}

void TFormTimeStat::Connect() {
    // clicked, not toggled: only the operator's click counts as a choice.
    connect(btnRechner_, &QRadioButton::clicked, this, &TFormTimeStat::BtnRechnerClick);
    connect(btnTerminal_, &QRadioButton::clicked, this, &TFormTimeStat::BtnTerminalClick);
    connect(btnEdit_, &QRadioButton::clicked, this, &TFormTimeStat::BtnEditClick);
    connect(btnOK_, &QPushButton::clicked, this, &TFormTimeStat::BtnOKClick);
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The engine gets the row index, or -1 when no row is current, and Refresh then shows
        // whatever the engine derived from it.
        engine_.Select(item ? list_->indexOfTopLevelItem(item) : -1);
        Refresh();
    });
    // Date and time edits go straight to the engine without a Refresh.
    connect(editDate_, &QDateEdit::dateChanged, this,
            [this](const QDate& date) { engine_.SetEditDate(date); });
    connect(editTime_, &QTimeEdit::timeChanged, this,
            [this](const QTime& time) { engine_.SetEditTime(time); });
}

void TFormTimeStat::BtnRechnerClick() {
    Choose(TTimeChoice::Rechner);
}
void TFormTimeStat::BtnTerminalClick() {
    Choose(TTimeChoice::Terminal);
}
void TFormTimeStat::BtnEditClick() {
    Choose(TTimeChoice::Edit);
}

void TFormTimeStat::Choose(TTimeChoice choice) {
    // Refresh checks the button for the choice the engine reports, not necessarily the one that
    // was clicked.
    engine_.Choose(choice, true);
    Refresh();
}

void TFormTimeStat::BtnOKClick() {
    // When the engine refuses, the dialog stays open.
    if (engine_.Ok()) accept();
}

void TFormTimeStat::Refresh() {
    // With TTimeChoice::None no button is set, and whatever is checked stays checked.
    QRadioButton* checked = nullptr;
    switch (engine_.Choice()) {
        case TTimeChoice::Rechner:
            checked = btnRechner_;
            break;
        case TTimeChoice::Terminal:
            checked = btnTerminal_;
            break;
        case TTimeChoice::Edit:
            checked = btnEdit_;
            break;
        case TTimeChoice::None:
            break;
    }
    if (checked) checked->setChecked(true);
    btnOK_->setEnabled(engine_.OkEnabled());
    editDate_->setEnabled(engine_.EditEnabled());
    editTime_->setEnabled(engine_.EditEnabled());
    // The fields follow the engine's proposal; their change signals would
    // only hand the same values back.
    const QSignalBlocker blockDate(editDate_);
    const QSignalBlocker blockTime(editTime_);
    editDate_->setDate(engine_.EditDate());
    editTime_->setTime(engine_.EditTime());
}

bool ShowTimeStat(TTerminalList& terminals, bool warning, IPcClock& pcClock, QWidget* parent) {
    // The engine lives on the stack for the whole modal run; this overload builds it even when a
    // window is already open.
    TTimeStat engine(terminals, pcClock, warning);
    return ShowTimeStat(engine, parent);
}

bool ShowTimeStat(TTimeStat& engine, QWidget* parent) {
    // A second call only brings the open window to the front and reports false, because that call
    // was not confirmed.
    if (g_open) {
        g_open->raise();
        g_open->activateWindow();
        return false;
    }
    TFormTimeStat form(engine, parent);
    g_open = &form;
    const int result = form.exec();
    // Cleared after exec, so OpenTimeStat returns nullptr once the window has closed.
    g_open = nullptr;
    return result == QDialog::Accepted;
}

TFormTimeStat* OpenTimeStat() {
    return g_open;
}

}  // namespace zarvo
