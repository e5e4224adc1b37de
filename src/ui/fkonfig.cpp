/*
 * Builds the settings dialog as three tabs over a TKonfigDialogModel, which holds the working copy
 * of the settings and the device tree. FillControls takes a TKonfigControls from the model and
 * shows it. Settings that the key table maps go through the Plain/ForEachPlainField pairs, and the
 * rest are set by hand. ReadControls collects the values back, and BtnOKClick hands them to the
 * model's Confirm. Every property change goes through Change, which writes to the model and
 * redraws the tree and the property panel. The counter updating_ marks redraws in progress, so the
 * signals the redraw fires do not write back. A new node is named in place in the tree between
 * StartNaming and EndNaming.
 */
#include "ui/fkonfig.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/registry.h"
#include "records/person.h"
#include "settings/konfigkeys.h"
#include "terminal/nimbrasearch.h"
#include "ui/ftermnimbra.h"

namespace zarvo {

namespace {

// Indexed in the order in which the Build…Page methods add their tabs.
const char* const kPageCaptions[] = {"Installation", "Stationen/Terminals", "Zeitsynchronisation"};
// Row labels of the three password rows, in the same order as the field names in
// BuildPasswordGroup.
const char* const kPasswordLabels[] = {"Wartung/Installation", "Zum Beenden", "Experte"};
// Used when the user key holds no "HeaderKonto". The dialog only reads this value and writes it
// back unchanged.
const QString kDefaultHeaderKonto = QStringLiteral("40;140;120;120;200");
using C = TKonfigControls;

// The value is a fraction of a day, rounded to the nearest second. 0.5 gives 43200 s, which is
// 12:00. QTime::addSecs wraps at midnight, so a full day of 1.0 shows as 00:00.
QTime ToTime(TDateTime t) {
    return QTime(0, 0).addSecs(static_cast<int>(t * 86400.0 + 0.5));
}
// The inverse of ToTime for whole seconds. 00:55 gives 3300 * kSecond, and 00:00 gives 0, which
// the radio clock's fields use for "off".
TDateTime FromTime(const QTime& t) {
    return QTime(0, 0).secsTo(t) * kSecond;
}

QTimeEdit* TimeField(QWidget* parent, const char* name) {
    auto* e = new QTimeEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setDisplayFormat(QStringLiteral("HH:mm"));
    return e;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QSpinBox* Number(QWidget* parent, const char* name, int min, int max) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    return s;
}

// The trailing stretch keeps the row's widgets packed to the left.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets) row->addWidget(w);
    row->addStretch();
    return row;
}

// "S1;Halle;1" as the choice shows it.
QString ChoiceText(const QString& line) {
    const QString name = line.section(';', 1, 1);
    const QString number = line.section(';', 0, 0);
    return number.isEmpty() ? name : number + ' ' + name;
}

// Each node kind gets one of the style's standard icons. A kind the switch does not list gets an
// empty icon.
QIcon NodeIcon(const TTreeNode& n) {
    QStyle* s = QApplication::style();
    switch (n.kind) {
        case TNodeKind::Broker:
            return s->standardIcon(QStyle::SP_DriveNetIcon);
        case TNodeKind::Station:
            return s->standardIcon(QStyle::SP_ComputerIcon);
        case TNodeKind::Port:
            return s->standardIcon(QStyle::SP_DirIcon);
        case TNodeKind::Terminal:
            return s->standardIcon(QStyle::SP_FileIcon);
        case TNodeKind::Reader:
            return s->standardIcon(QStyle::SP_ArrowRight);
    }
    return {};
}

// A plain field's widget shows its control's value: a tick, a number, a
// text, a time of day, or a time as whole units of its key in a number.
void ShowField(QWidget* w, bool v, TKeyUnit) {
    // The overload is chosen by the control's value type. The cast holds because Plain only
    // accepts the matching widget type.
    static_cast<QCheckBox*>(w)->setChecked(v);
}
void ShowField(QWidget* w, int v, TKeyUnit) {
    static_cast<QSpinBox*>(w)->setValue(v);
}
void ShowField(QWidget* w, const QString& v, TKeyUnit) {
    static_cast<QLineEdit*>(w)->setText(v);
}
// A time edit shows a time of day. A spin box shows whole seconds when the key's unit is Seconds,
// and whole minutes for any other unit.
void ShowField(QWidget* w, TDateTime v, TKeyUnit unit) {
    if (auto* time = qobject_cast<QTimeEdit*>(w))
        time->setTime(ToTime(v));
    else
        static_cast<QSpinBox*>(w)->setValue(unit == TKeyUnit::Seconds ? RoundToSeconds(v)
                                                                      : RoundToMinutes(v));
}

void ReadField(QWidget* w, bool& v, TKeyUnit) {
    v = static_cast<QCheckBox*>(w)->isChecked();
}
void ReadField(QWidget* w, int& v, TKeyUnit) {
    v = static_cast<QSpinBox*>(w)->value();
}
void ReadField(QWidget* w, QString& v, TKeyUnit) {
    v = static_cast<QLineEdit*>(w)->text();
}
// Inverse of the matching ShowField. A spin box holding 90 with the unit Seconds gives 90 *
// kSecond; with any other unit it gives 90 * kMinute.
void ReadField(QWidget* w, TDateTime& v, TKeyUnit unit) {
    if (auto* time = qobject_cast<QTimeEdit*>(w))
        v = FromTime(time->time());
    else
        v = static_cast<QSpinBox*>(w)->value() * (unit == TKeyUnit::Seconds ? kSecond : kMinute);
}

}  // namespace

// Stores the control and widget pair for ForEachPlainField. A wrong widget type fails to compile:
// bool needs a check box, int a spin box, QString a line edit, and any other type a time edit or a
// spin box.
template <class T, class W>
void TFormKonfig::Plain(T TKonfigControls::*control, W* widget) {
    // The casts in ShowField and ReadField rely on these pairs.
    static_assert(std::is_same_v<T, bool>  ? std::is_same_v<W, QCheckBox>
                  : std::is_same_v<T, int> ? std::is_same_v<W, QSpinBox>
                  : std::is_same_v<T, QString>
                      ? std::is_same_v<W, QLineEdit>
                      : std::is_same_v<W, QTimeEdit> || std::is_same_v<W, QSpinBox>,
                  "a plain field's widget cannot show its control");
    plain_.push_back({control, widget});
}

// The key table drives the loop, so fields are visited in its order and with its units. Each table
// row visits every widget bound to its control. A row whose control is std::monostate does
// nothing, and a control without a bound widget is never visited. The visitor hands f the active
// member pointer, so f is compiled once per value type.
template <class F>
void TFormKonfig::ForEachPlainField(F f) const {
    for (const TKonfigKey& row : KonfigKeys())
        for (const auto& [control, widget] : plain_)
            if (control == row.control)
                std::visit(
                    [&, w = widget](auto member) {
                        if constexpr (!std::is_same_v<decltype(member), std::monostate>)
                            f(w, member, row.unit);
                    },
                    control);
}

// An exact, case-sensitive match on the first name only.
bool IsExpertUser(const TPerson& user) {
    const QString first = user.FirstName();
    return first == QLatin1String("Experten") || first == QLatin1String("VIP");
}

TFormKonfig::TFormKonfig(const TKonfig& active, TKonfigEnv env, bool expert, IRegistryKey& userReg,
                         QWidget* parent)
    : QDialog(parent), userReg_(userReg) {
    setObjectName(QStringLiteral("FormKonfig"));
    // The model comes first, because the load path's default and every page's contents are read
    // from it.
    model_ = std::make_unique<TKonfigDialogModel>(active, std::move(env), expert);
    // Without a stored value, the folder chooser starts in the working copy's settings directory.
    loadPath_ = userReg_.ReadText(kFormKonfigKey, QStringLiteral("LoadPath"),
                                  model_->WorkingCopy().SettingsDir);
    headerKonto_ =
        userReg_.ReadText(kFormKonfigKey, QStringLiteral("HeaderKonto"), kDefaultHeaderKonto);
    // These two choosers are replaceable function objects. The path handlers treat an empty one,
    // or an empty answer, as cancelled.
    ChooseFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QString::fromUtf8("Verzeichnis wählen"),
                                                 start);
    };
    ChooseNimbraTerminal = [this]() {
        // The search dialog gets its address from the working copy's install registry. A cancelled
        // search returns an empty string.
        TFormTermNimbra search(NimbraSearchAddress(model_->WorkingCopy().InstallReg()), this);
        return search.exec() == QDialog::Accepted ? search.SelectedAddress() : QString();
    };

    PageKonfig = new QTabWidget(this);
    PageKonfig->setObjectName(QStringLiteral("PageKonfig"));
    // The pages must exist before BindPlainFields, which stores pointers to their widgets.
    BuildInstallationPage();
    BuildStationsPage();
    BuildTimePage();
    BindPlainFields();

    LblLoadError = new QLabel(this);
    LblLoadError->setObjectName(QStringLiteral("LblLoadError"));
    LblLoadError->setWordWrap(true);
    QPalette red = LblLoadError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    LblLoadError->setPalette(red);
    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    // A click must not take the focus from a name being edited in place:
    // Cancel then ends the naming instead of confirming it first.
    BtnCancel->setFocusPolicy(Qt::TabFocus);
    connect(BtnOK, &QPushButton::clicked, this, &TFormKonfig::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TFormKonfig::BtnCancelClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LblLoadError, 1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageKonfig);
    layout->addLayout(buttons);
    connect(PageKonfig, &QTabWidget::currentChanged, this, [this] { UpdateCaption(); });

    // What this user may not see, and what this program does not offer.
    GrpPasswords->setVisible(model_->ExpertControlsVisible());
    // A hidden stations tab also cannot be chosen through SetPage.
    if (!model_->StationsPageVisible()) PageKonfig->setTabVisible(kPageStationen, false);
    if (model_->StationFixed()) {
        GrpRechnerzeit->setVisible(false);
        ComboStation->setEnabled(false);
    }
    // A settings load that failed shows its error in red and leaves only Cancel working.
    if (model_->LoadFailed()) {
        LblLoadError->setText(model_->LoadError());
        BtnOK->setEnabled(false);
    }

    // Runs after the visibility rules, so UpdateEnabling and the property panel see the final set
    // of widgets.
    FillControls();
    resize(620, 396 + 60);
    // -1 means no stored place. The window moves only when both stored values are 0 or more, so a
    // stored negative position is not restored.
    const int left = userReg_.ReadInt(kFormKonfigKey, QStringLiteral("Left"), -1);
    const int top = userReg_.ReadInt(kFormKonfigKey, QStringLiteral("Top"), -1);
    if (left >= 0 && top >= 0) move(left, top);
    UpdateCaption();
}

TFormKonfig::~TFormKonfig() = default;

// The widget of each setting that the key table maps to a control as it
// is; the table gives the order and the unit.
void TFormKonfig::BindPlainFields() {
    Plain(&C::termInitStart, CheckTermInitStart);
    Plain(&C::termInitAll, CheckTermInitAll);
    Plain(&C::pollSeconds, EditPollIntv);
    Plain(&C::autostart, CheckAutostart);
    Plain(&C::autostartSeconds, EditAutostart);
    Plain(&C::minTaskbar, CheckMinTaskbar);
    Plain(&C::termDebug, CheckTermDebug);
    Plain(&C::allowTurbo, CheckTurbo);
    Plain(&C::kommGeh, CheckKommGeh);
    Plain(&C::dcfActive, CheckDCF);
    Plain(&C::dcfAtStart, CheckDCFAtStart);
    Plain(&C::syncStart, EditSyncStart);
    Plain(&C::syncTime, EditSyncTime);
    Plain(&C::syncAtStart, CheckSyncAtStart);
    Plain(&C::termTimeWarn, ChkTermTimeWarn);
    Plain(&C::maxTermTimeDiff, EditMaxTimeDiff);
}

void TFormKonfig::BuildInstallationPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabInstallation"));
    QGroupBox* station = BuildStationGroup(page);
    QGroupBox* path = BuildDataPathGroup(page);
    BuildPasswordGroup(page);

    auto* right = new QVBoxLayout;
    right->addWidget(path);
    right->addWidget(GrpPasswords);
    right->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(station, 3);
    layout->addLayout(right, 2);
    PageKonfig->addTab(page, QString::fromLatin1(kPageCaptions[0]));

    // The take-over button and the "..." button both choose a new data path.
    connect(BtnTakeOver, &QPushButton::clicked, this, &TFormKonfig::BtnPathClick);
    connect(BtnPath, &QToolButton::clicked, this, &TFormKonfig::BtnPathClick);
    // Ignored while updating_ is raised, because FillControls clears and refills the combo, which
    // fires index -1 and then new indices. The station number is the third field of the choice
    // line, and an index past the list gives an empty line and therefore 0.
    connect(ComboStation, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updating_ || index < 0) return;
        model_->SetStationNumber(controls_.stationChoices.value(index).section(';', 2, 2).toInt());
        RefreshTree();
        ShowNodeProperties();
        UpdateEnabling();
    });
    connect(CheckAutostart, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
}

QGroupBox* TFormKonfig::BuildStationGroup(QWidget* page) {
    auto* station = new QGroupBox(QStringLiteral("Station"), page);
    ComboStation = new QComboBox(station);
    ComboStation->setObjectName(QStringLiteral("ComboStation"));
    CheckTermInitStart = Check(station, "CheckTermInitStart", QStringLiteral("beim Start"));
    CheckTermInitAll = Check(station, "CheckTermInitAll", QStringLiteral("immer komplett"));
    // RS485 polling from 0 to 9999 seconds. The autostart delay starts at 1.
    EditPollIntv = Number(station, "EditPollIntv", 0, 9999);
    CheckAutostart = Check(station, "CheckAutostart",
                           QStringLiteral("Terminalserver beim Start automatisch aktivieren nach"));
    EditAutostart = Number(station, "EditAutostart", 1, 9999);
    CheckMinTaskbar =
        Check(station, "CheckMinTaskbar", QStringLiteral("Terminalserver beim Start minimieren"));
    CheckTermDebug =
        Check(station, "CheckTermDebug",
              QStringLiteral("Datenverkehr zwischen Rechner und Terminal protokollieren"));
    CheckTurbo = Check(station, "CheckTurbo", QStringLiteral("Datentransfer mit 38400 Baud"));
    CheckKommGeh = Check(station, "CheckKommGeh", QStringLiteral("Kommen/Gehen anzeigen"));
    BtnTakeOver =
        new QPushButton(QString::fromUtf8("Grundeinstellung vom Broker übernehmen..."), station);
    BtnTakeOver->setObjectName(QStringLiteral("BtnTakeOver"));
    auto* sl = new QGridLayout(station);
    sl->addWidget(new QLabel(QStringLiteral("Station"), station), 0, 0);
    sl->addWidget(ComboStation, 0, 1);
    sl->addWidget(new QLabel(QStringLiteral("Terminalinitialisierung:"), station), 1, 0);
    sl->addLayout(Row({CheckTermInitStart, CheckTermInitAll}), 1, 1);
    sl->addLayout(Row({new QLabel(QStringLiteral("Bei RS485 Terminals pollen alle"), station),
                       EditPollIntv, new QLabel(QStringLiteral("Sekunden"), station)}),
                  2, 0, 1, 2);
    sl->addLayout(Row({CheckAutostart, EditAutostart, new QLabel("Sekunden", station)}), 3, 0, 1,
                  2);
    sl->addWidget(CheckMinTaskbar, 4, 0, 1, 2);
    sl->addWidget(CheckTermDebug, 5, 0, 1, 2);
    sl->addWidget(CheckTurbo, 6, 0, 1, 2);
    sl->addWidget(CheckKommGeh, 7, 0, 1, 2);
    sl->addWidget(BtnTakeOver, 8, 0, 1, 2, Qt::AlignLeft);
    sl->setRowStretch(9, 1);
    return station;
}

QGroupBox* TFormKonfig::BuildDataPathGroup(QWidget* page) {
    auto* path = new QGroupBox(QStringLiteral("Datenpfad"), page);
    EditDataPath = new QLineEdit(path);
    EditDataPath->setObjectName(QStringLiteral("EditDataPath"));
    // The field is disabled, so the data path changes only through the chooser in BtnPathClick.
    EditDataPath->setEnabled(false);
    BtnPath = new QToolButton(path);
    BtnPath->setObjectName(QStringLiteral("BtnPath"));
    BtnPath->setText(QStringLiteral("..."));
    EditShare = new QLineEdit(path);
    EditShare->setObjectName(QStringLiteral("EditShare"));
    EditShare->setReadOnly(true);
    auto* pl = new QGridLayout(path);
    pl->addWidget(EditDataPath, 0, 0);
    pl->addWidget(BtnPath, 0, 1);
    pl->addWidget(new QLabel(QStringLiteral("Computer/Freigabename"), path), 1, 0, 1, 2);
    pl->addWidget(EditShare, 2, 0, 1, 2);
    return path;
}

void TFormKonfig::BuildPasswordGroup(QWidget* page) {
    GrpPasswords =
        new QGroupBox(QString::fromUtf8("Passworte für Installation Broker und Stationen"), page);
    GrpPasswords->setObjectName(QStringLiteral("GrpPasswords"));
    auto* gl = new QGridLayout(GrpPasswords);
    static const char* const names[] = {"EditWSPasswort", "EditWBPasswort", "EditWXPasswort"};
    // Three rows of a field and a "kein Passwort" tick. The box name skips the four letters
    // "Edit", so the first box is "ChkKeinWSPasswort".
    for (int i = 0; i < 3; ++i) {
        EditPasswort[i] = new QLineEdit(GrpPasswords);
        EditPasswort[i]->setObjectName(QString::fromLatin1(names[i]));
        EditPasswort[i]->setEchoMode(QLineEdit::Password);
        EditPasswort[i]->setPlaceholderText(QString::fromUtf8("unverändert"));
        EditPasswort[i]->setMinimumWidth(110);
        // Passwords compare upper case: the field takes them so.
        connect(EditPasswort[i], &QLineEdit::textEdited, EditPasswort[i], [e = EditPasswort[i]] {
            // setText puts the caret at the end, so the position is saved and restored to keep
            // typing in the middle possible.
            const int pos = e->cursorPosition();
            e->setText(e->text().toUpper());
            e->setCursorPosition(pos);
        });
        ChkKeinPasswort[i] = new QCheckBox(QStringLiteral("kein Passwort"), GrpPasswords);
        ChkKeinPasswort[i]->setObjectName(QStringLiteral("ChkKein%1").arg(names[i] + 4));
        // Ticking disables and empties the field. Unticking enables it again, still empty.
        connect(ChkKeinPasswort[i], &QCheckBox::toggled, EditPasswort[i], [this, i](bool on) {
            EditPasswort[i]->setEnabled(!on);
            if (on) EditPasswort[i]->clear();
        });
        gl->addWidget(new QLabel(QString::fromUtf8(kPasswordLabels[i]), GrpPasswords), i, 0);
        gl->addWidget(EditPasswort[i], i, 1);
        gl->addWidget(ChkKeinPasswort[i], i, 2);
    }
}

void TFormKonfig::BuildStationsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabStationen"));
    auto* list = new QGroupBox(QString::fromUtf8("Geräteliste"), page);
    LBoxStationen = new QTreeWidget(list);
    LBoxStationen->setObjectName(QStringLiteral("LBoxStationen"));
    LBoxStationen->setHeaderHidden(true);
    // RefreshTree expands every node and the user cannot collapse them.
    LBoxStationen->setItemsExpandable(false);
    LBoxStationen->setContextMenuPolicy(Qt::CustomContextMenu);
    // Items are edited only through the editItem call in StartNaming.
    LBoxStationen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    BtnNewStatTerm = new QPushButton(QString::fromUtf8("&Hinzufügen"), list);
    BtnNewStatTerm->setObjectName(QStringLiteral("BtnNewStatTerm"));
    BtnDelStatTerm = new QPushButton(QStringLiteral("&Entfernen"), list);
    BtnDelStatTerm->setObjectName(QStringLiteral("BtnDelStatTerm"));
    auto* ll = new QVBoxLayout(list);
    ll->addWidget(LBoxStationen);
    ll->addLayout(Row({BtnNewStatTerm, BtnDelStatTerm}));

    auto* layout = new QHBoxLayout(page);
    layout->addWidget(list, 1);
    layout->addWidget(BuildPropertyGroup(), 1);
    PageKonfig->addTab(page, QString::fromLatin1(kPageCaptions[1]));

    connect(BtnNewStatTerm, &QPushButton::clicked, this, &TFormKonfig::BtnNewStatTermClick);
    connect(BtnDelStatTerm, &QPushButton::clicked, this, &TFormKonfig::BtnDelStatTermClick);
    // A refresh's own selection changes are ignored. A naming in progress is committed before the
    // next node is selected. The item's user data is the node's index in the model's tree.
    connect(LBoxStationen, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (updating_ || !item) return;
        if (naming_) EndNaming(true);
        model_->Select(item->data(0, Qt::UserRole).toInt());
        ShowNodeProperties();
    });
    // Toggles only when the "Aktiviert" box is shown and enabled, the same condition under which a
    // click on it would work.
    connect(LBoxStationen, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (ChkActive->isVisible() && ChkActive->isEnabled())
            Change([this] { model_->ToggleActive(); });
    });
    // No menu while a node is being named. The item under the cursor becomes current first, so
    // "Entfernen" acts on the node that was clicked. Each action copies its button's enabled
    // state.
    connect(LBoxStationen, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) {
                if (naming_) return;
                if (QTreeWidgetItem* item = LBoxStationen->itemAt(pos))
                    LBoxStationen->setCurrentItem(item);
                QMenu menu(this);
                QAction* add = menu.addAction(BtnNewStatTerm->text());
                add->setEnabled(BtnNewStatTerm->isEnabled());
                connect(add, &QAction::triggered, this, &TFormKonfig::BtnNewStatTermClick);
                QAction* remove = menu.addAction(BtnDelStatTerm->text());
                remove->setEnabled(BtnDelStatTerm->isEnabled());
                connect(remove, &QAction::triggered, this, &TFormKonfig::BtnDelStatTermClick);
                menu.exec(LBoxStationen->viewport()->mapToGlobal(pos));
            });
    // Fires when the editor writes the new name. The guard skips the setText in StartNaming.
    connect(LBoxStationen, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) {
        if (!updating_ && naming_) EndNaming(true);
    });
    // RevertModelCache is the Escape case and ends the naming without taking the name. Every other
    // hint commits it. If itemChanged already ended the naming, naming_ is false and nothing
    // happens twice.
    connect(LBoxStationen->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                if (naming_) EndNaming(hint != QAbstractItemDelegate::RevertModelCache);
            });
}

QWidget* TFormKonfig::BuildPropertyGroup() {
    GrpProp = new QGroupBox(QStringLiteral("Eigenschaften"));
    GrpProp->setObjectName(QStringLiteral("GrpProp"));
    LblPropTitle = new QLabel(GrpProp);
    LblPropTitle->setObjectName(QStringLiteral("LblPropTitle"));
    QFont bold = LblPropTitle->font();
    bold.setBold(true);
    LblPropTitle->setFont(bold);
    EditName = new QLineEdit(GrpProp);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditName->setMaxLength(30);
    ChkActive = Check(GrpProp, "ChkActive", QStringLiteral("Aktiviert"));
    BuildBrokerPanel();
    BuildPortPanel();
    BuildStationPanel();
    BuildTerminalPanel();

    auto* layout = new QVBoxLayout(GrpProp);
    layout->addWidget(LblPropTitle);
    auto* common = new QFormLayout;
    LblName = new QLabel(QStringLiteral("Name"), GrpProp);
    LblName->setObjectName(QStringLiteral("LblName"));
    LblName->setBuddy(EditName);
    common->addRow(LblName, EditName);
    common->addRow(QString(), ChkActive);
    layout->addLayout(common);
    // Node kinds are distinct, so ShowNodeProperties makes at most one of these panels visible.
    for (QWidget* w : {PnlBroker, PnlPort, PnlStation, PnlTerminal}) layout->addWidget(w);
    layout->addStretch();
    ConnectPropertyGroup();
    return GrpProp;
}

void TFormKonfig::BuildBrokerPanel() {
    PnlBroker = new QWidget(GrpProp);
    EditBuchStart = TimeField(PnlBroker, "EditBuchStart");
    EditBuchIntv = TimeField(PnlBroker, "EditBuchIntv");
    EditUpdIntv = TimeField(PnlBroker, "EditUpdIntv");
    EditZutTage = Number(PnlBroker, "EditZutTage", 5, 360);
    CheckBuchMsg = Check(PnlBroker, "CheckBuchMsg", QStringLiteral("Lokale sofort"));
    EditRuheStart = TimeField(PnlBroker, "EditRuheStart");
    EditRuheIntv = TimeField(PnlBroker, "EditRuheIntv");
    auto* bl = new QFormLayout(PnlBroker);
    bl->addRow(QStringLiteral("Buchungen einlesen"), EditBuchStart);
    bl->addRow(QStringLiteral("dann alle"), EditBuchIntv);
    bl->addRow(QStringLiteral("Infos/Zutritt alle"), EditUpdIntv);
    bl->addRow(QString::fromUtf8("Zutrittsplanlänge"), EditZutTage);
    // The label gets a name so ShowNodeProperties can find it and hide it together with its field.
    bl->labelForField(EditZutTage)->setObjectName(QStringLiteral("LblZutTage"));
    bl->addRow(QString(), CheckBuchMsg);
    bl->addRow(QStringLiteral("Ruhezeit ab"), EditRuheStart);
    bl->addRow(QStringLiteral("Ruhedauer"), EditRuheIntv);
    PnlBroker->setEnabled(false);  // the broker's settings are read only here
}

void TFormKonfig::BuildPortPanel() {
    PnlPort = new QWidget(GrpProp);
    EditPort = new QComboBox(PnlPort);
    EditPort->setObjectName(QStringLiteral("EditPort"));
    // Twenty items, from COM1 to COM20. The port handler sends index + 1, so index 0 is port 1.
    for (int p = 1; p <= 20; ++p) EditPort->addItem(QStringLiteral("COM%1").arg(p));
    ChkModem = Check(PnlPort, "ChkModem", QString::fromUtf8("Verbindung über Modem"));
    EditModem = new QLineEdit(PnlPort);
    EditModem->setObjectName(QStringLiteral("EditModem"));
    EditTelefon = new QLineEdit(PnlPort);
    EditTelefon->setObjectName(QStringLiteral("EditTelefon"));
    // Digits only; an empty number is allowed.
    EditTelefon->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), EditTelefon));
    EditDialStart = TimeField(PnlPort, "EditDialStart");
    EditDialInterval = TimeField(PnlPort, "EditDialInterval");
    EditConnectMax = Number(PnlPort, "EditConnectMax", 0, 3600);
    EditIdleTimeout = Number(PnlPort, "EditIdleTimeout", 0, 3600);
    auto* pl = new QFormLayout(PnlPort);
    pl->addRow(QStringLiteral("COM Port"), EditPort);
    pl->addRow(QString(), ChkModem);
    pl->addRow(QStringLiteral("Modem"), EditModem);
    pl->addRow(QStringLiteral("Telefonnummer"), EditTelefon);
    pl->addRow(QStringLiteral("Erster Anruf"), EditDialStart);
    pl->addRow(QStringLiteral("Anruf alle"), EditDialInterval);
    pl->addRow(QString::fromUtf8("Längste Verbindung (s)"), EditConnectMax);
    pl->addRow(QStringLiteral("Ruhezeit (s)"), EditIdleTimeout);
}

void TFormKonfig::BuildStationPanel() {
    PnlStation = new QWidget(GrpProp);
    ComboStationType = new QComboBox(PnlStation);
    ComboStationType->setObjectName(QStringLiteral("ComboStationType"));
    ComboStationType->addItems(StationTypeItems());
    LblBrokerPath = new QLabel(PnlStation);
    EditBrokerPath = new QLineEdit(PnlStation);
    EditBrokerPath->setObjectName(QStringLiteral("EditBrokerPath"));
    BtnBrokerPath = new QToolButton(PnlStation);
    BtnBrokerPath->setObjectName(QStringLiteral("BtnBrokerPath"));
    BtnBrokerPath->setText(QStringLiteral("..."));
    LblStationPath = new QLabel(QStringLiteral("Pfad von der Station aus"), PnlStation);
    EditStationPath = new QLineEdit(PnlStation);
    EditStationPath->setObjectName(QStringLiteral("EditStationPath"));
    BtnStationPath = new QToolButton(PnlStation);
    BtnStationPath->setObjectName(QStringLiteral("BtnStationPath"));
    BtnStationPath->setText(QStringLiteral("..."));
    ChkCopySettings = Check(PnlStation, "ChkCopySettings",
                            QString::fromUtf8("Grundeinstellung automatisch übernehmen"));
    ChkDfue = Check(PnlStation, "ChkDfue", QString::fromUtf8("Über DFÜ-Netzwerk"));
    ComboDfue = new QComboBox(PnlStation);
    ComboDfue->setObjectName(QStringLiteral("ComboDfue"));
    ChkTimed = Check(PnlStation, "ChkTimed", QStringLiteral("Nur zeitweise Aktivieren"));
    EditActiveStart = TimeField(PnlStation, "EditActiveStart");
    EditActiveInterval = TimeField(PnlStation, "EditActiveInterval");
    EditActiveLength = TimeField(PnlStation, "EditActiveLength");
    auto* stl = new QGridLayout(PnlStation);
    stl->addWidget(new QLabel(QStringLiteral("Stationstyp"), PnlStation), 0, 0);
    stl->addWidget(ComboStationType, 0, 1, 1, 2);
    stl->addWidget(LblBrokerPath, 1, 0);
    stl->addWidget(EditBrokerPath, 1, 1);
    stl->addWidget(BtnBrokerPath, 1, 2);
    stl->addWidget(LblStationPath, 2, 0);
    stl->addWidget(EditStationPath, 2, 1);
    stl->addWidget(BtnStationPath, 2, 2);
    stl->addWidget(ChkCopySettings, 3, 0, 1, 3);
    stl->addLayout(Row({ChkDfue, ComboDfue}), 4, 0, 1, 3);
    stl->addWidget(ChkTimed, 5, 0, 1, 3);
    stl->addLayout(Row({new QLabel(QStringLiteral("um"), PnlStation), EditActiveStart,
                        new QLabel(QStringLiteral("alle"), PnlStation), EditActiveInterval,
                        new QLabel(QString::fromUtf8("für"), PnlStation), EditActiveLength}),
                   6, 0, 1, 3);
}

void TFormKonfig::BuildTerminalPanel() {
    PnlTerminal = new QWidget(GrpProp);
    ComboModel = new QComboBox(PnlTerminal);
    ComboModel->setObjectName(QStringLiteral("ComboModel"));
    ComboModel->addItems(ModelItems());
    EditAddress = new QLineEdit(PnlTerminal);
    EditAddress->setObjectName(QStringLiteral("EditAddress"));
    // The field holds a single character, which eventFilter replaces on each key.
    EditAddress->setMaxLength(1);
    EditAddress->setFixedWidth(30);
    EditAddress->installEventFilter(this);
    BtnAddressUp = new QToolButton(PnlTerminal);
    BtnAddressUp->setObjectName(QStringLiteral("BtnAddressUp"));
    BtnAddressUp->setArrowType(Qt::UpArrow);
    BtnAddressDown = new QToolButton(PnlTerminal);
    BtnAddressDown->setObjectName(QStringLiteral("BtnAddressDown"));
    BtnAddressDown->setArrowType(Qt::DownArrow);
    auto* tl = new QFormLayout(PnlTerminal);
    tl->addRow(QStringLiteral("Modell"), ComboModel);
    tl->addRow(QStringLiteral("Adresse"), Row({EditAddress, BtnAddressUp, BtnAddressDown}));
}

// Every change of a property control goes to the model.
void TFormKonfig::ConnectPropertyGroup() {
    // The check boxes and combos use clicked and activated, which fire only on user action, so a
    // redraw that sets them never writes back to the model.
    connect(EditName, &QLineEdit::textEdited, this,
            [this](const QString& text) { Change([&] { model_->SetName(text); }); });
    connect(ChkActive, &QCheckBox::clicked, this,
            [this](bool on) { Change([&] { model_->SetActive(on); }); });
    connect(EditPort, &QComboBox::activated, this,
            [this](int index) { Change([&] { model_->SetPort(index + 1); }); });
    connect(ChkModem, &QCheckBox::clicked, this,
            [this](bool on) { Change([&] { model_->SetModem(on); }); });
    // All six modem values go to the model in one call. timeChanged and valueChanged also fire
    // when a redraw sets them, and Change ignores those calls while updating_ is raised.
    auto modemData = [this] {
        Change([this] {
            model_->SetModemData(EditModem->text(), EditTelefon->text(),
                                 FromTime(EditDialStart->time()),
                                 FromTime(EditDialInterval->time()), EditConnectMax->value(),
                                 EditIdleTimeout->value());
        });
    };
    connect(EditModem, &QLineEdit::textEdited, this, modemData);
    connect(EditTelefon, &QLineEdit::textEdited, this, modemData);
    for (QTimeEdit* e : {EditDialStart, EditDialInterval})
        connect(e, &QTimeEdit::timeChanged, this, modemData);
    for (QSpinBox* s : {EditConnectMax, EditIdleTimeout})
        connect(s, &QSpinBox::valueChanged, this, modemData);
    connect(ComboStationType, &QComboBox::activated, this, [this](int index) {
        Change([&] { model_->SetStationType(CodeOfItem(ComboStationType->itemText(index))); });
    });
    // A path is taken when the user typed one and leaves the field; a field
    // that only loses the focus (it is hidden, another node is shown) must
    // not write its text anywhere.
    auto typed = [this] { pathsTyped_ = true; };
    // The flag is cleared before the write. ShowNodeProperties also clears it, so text shown for
    // another node never counts as typed.
    auto paths = [this] {
        if (!pathsTyped_) return;
        pathsTyped_ = false;
        Change([this] { model_->SetPaths(EditBrokerPath->text(), EditStationPath->text()); });
    };
    connect(EditBrokerPath, &QLineEdit::textEdited, this, typed);
    connect(EditStationPath, &QLineEdit::textEdited, this, typed);
    connect(EditBrokerPath, &QLineEdit::editingFinished, this, paths);
    connect(EditStationPath, &QLineEdit::editingFinished, this, paths);
    connect(BtnBrokerPath, &QToolButton::clicked, this, &TFormKonfig::BtnStationPathClick);
    connect(BtnStationPath, &QToolButton::clicked, this, &TFormKonfig::BtnStationPathClick);
    connect(ChkCopySettings, &QCheckBox::clicked, this,
            [this](bool on) { Change([&] { model_->SetCopySettings(on); }); });
    // The tick and the three times always go to the model together.
    auto timed = [this] {
        Change([this] {
            model_->SetTimedActivation(ChkTimed->isChecked(), FromTime(EditActiveStart->time()),
                                       FromTime(EditActiveInterval->time()),
                                       FromTime(EditActiveLength->time()));
        });
    };
    connect(ChkTimed, &QCheckBox::clicked, this, timed);
    for (QTimeEdit* e : {EditActiveStart, EditActiveInterval, EditActiveLength})
        connect(e, &QTimeEdit::timeChanged, this, timed);
    connect(ComboModel, &QComboBox::activated, this, [this](int index) {
        Change([&] { model_->SetModel(CodeOfItem(ComboModel->itemText(index))); });
    });
    // Printable keys are taken by eventFilter, so this handler only sees edits such as deleting
    // the letter, which sends an empty text.
    connect(EditAddress, &QLineEdit::textEdited, this,
            [this](const QString& text) { Change([&] { model_->SetAddress(text); }); });
    connect(BtnAddressUp, &QToolButton::clicked, this,
            [this] { Change([this] { model_->AddressUp(); }); });
    connect(BtnAddressDown, &QToolButton::clicked, this,
            [this] { Change([this] { model_->AddressDown(); }); });
}

void TFormKonfig::BuildTimePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabZeit"));
    GrpRechnerzeit = new QGroupBox(QStringLiteral("Rechnerzeit"), page);
    GrpRechnerzeit->setObjectName(QStringLiteral("GrpRechnerzeit"));
    CheckDCF = Check(GrpRechnerzeit, "CheckDCF", QStringLiteral("DCF77-Synchronisation um "));
    EditDCFStart = TimeField(GrpRechnerzeit, "EditDCFStart");
    EditDCFTime = TimeField(GrpRechnerzeit, "EditDCFTime");
    ComboDCFPort = new QComboBox(GrpRechnerzeit);
    ComboDCFPort->setObjectName(QStringLiteral("ComboDCFPort"));
    CheckDCFAtStart = Check(GrpRechnerzeit, "CheckDCFAtStart", QStringLiteral("und beim Start"));
    auto* rl = new QVBoxLayout(GrpRechnerzeit);
    rl->addLayout(Row({CheckDCF, EditDCFStart,
                       new QLabel(QStringLiteral("Uhr, dann alle"), GrpRechnerzeit), EditDCFTime}));
    rl->addLayout(
        Row({new QLabel(QString::fromUtf8("Anschluß für DCF77"), GrpRechnerzeit), ComboDCFPort}));
    rl->addWidget(CheckDCFAtStart);

    auto* term = new QGroupBox(QStringLiteral("Terminalzeit"), page);
    EditSyncStart = TimeField(term, "EditSyncStart");
    EditSyncTime = TimeField(term, "EditSyncTime");
    CheckSyncAtStart = Check(term, "CheckSyncAtStart", QStringLiteral("und beim Start"));
    ChkTermTimeWarn = Check(term, "ChkTermTimeWarn",
                            QStringLiteral("Warnung anzeigen und Termialserver stoppen"));
    // The allowed difference is 1 to 1440 minutes.
    EditMaxTimeDiff = Number(term, "EditMaxTimeDiff", 1, 1440);
    EditMaxTimeDiff->setSuffix(QStringLiteral(" min"));
    auto* tl = new QVBoxLayout(term);
    tl->addLayout(
        Row({new QLabel(QStringLiteral("Terminalzeit synchronisieren um"), term), EditSyncStart,
             new QLabel(QStringLiteral("Uhr, dann alle"), term), EditSyncTime}));
    tl->addWidget(CheckSyncAtStart);
    tl->addLayout(Row({new QLabel(QStringLiteral("Bei Zeitdifferenz PC/KT4x0 >"), term),
                       EditMaxTimeDiff, ChkTermTimeWarn}));
    tl->addWidget(new QLabel(QString::fromUtf8("(gilt nicht bei Verbindung über Modem)"), term));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(GrpRechnerzeit);
    layout->addWidget(term);
    layout->addStretch();
    PageKonfig->addTab(page, QString::fromLatin1(kPageCaptions[2]));
    // toggled also follows the ticks that FillControls sets, so the enabling stays right after a
    // refill.
    connect(CheckDCF, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    // While the radio clock is off its fields show 0; ticking it offers the
    // times a switched-off clock keeps (first reading 00:55, then hourly)
    // rather than "00:00, then every 00:00".
    connect(CheckDCF, &QCheckBox::clicked, this, [this](bool on) {
        // Only when ticking and the interval reads 0. A stored interval above 0 is kept.
        if (!on || FromTime(EditDCFTime->time()) > 0) return;
        EditDCFStart->setTime(ToTime(55 * kMinute));
        EditDCFTime->setTime(ToTime(60 * kMinute));
    });
    connect(ChkTermTimeWarn, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
}

// An index out of range, or a hidden tab, leaves the current tab as it is. The caption is set
// either way, because the tab change signal does not fire when the index stays the same.
void TFormKonfig::SetPage(int page) {
    if (page >= 0 && page < PageKonfig->count() && PageKonfig->isTabVisible(page))
        PageKonfig->setCurrentIndex(page);
    UpdateCaption();
}

void TFormKonfig::UpdateCaption() {
    setWindowTitle(QStringLiteral("Grundeinstellung - ") +
                   PageKonfig->tabText(PageKonfig->currentIndex()));
}

// updating_ is raised while the fields are set, so their change handlers do not write to the
// model. Password fields always start empty and unticked. The tree, properties and enabling follow
// once updating_ is lowered again.
void TFormKonfig::FillControls() {
    ++updating_;
    controls_ = model_->FillControls();
    const TKonfigControls& c = controls_;
    ComboStation->clear();
    for (const QString& line : c.stationChoices) ComboStation->addItem(ChoiceText(line));
    // Set after the refill. clear and addItem fire the combo's index signal before this, and the
    // guard swallows those calls.
    ComboStation->setCurrentIndex(c.stationIndex);
    ForEachPlainField(
        [&](QWidget* w, auto control, TKeyUnit unit) { ShowField(w, c.*control, unit); });
    // What the key table cannot map follows: lists, the data path (not a
    // key of its own), passwords that are never shown, and the radio
    // clock's times, which read 0 while it is off.
    EditDataPath->setText(c.dataPath);
    EditShare->setText(model_->ShareName());
    for (int i = 0; i < 3; ++i) {
        EditPasswort[i]->clear();
        ChkKeinPasswort[i]->setChecked(false);
    }
    EditDCFStart->setTime(ToTime(c.dcfStart));
    EditDCFTime->setTime(ToTime(c.dcfTime));
    ComboDCFPort->clear();
    ComboDCFPort->addItems(c.dcfPorts);
    ComboDCFPort->setCurrentIndex(c.dcfPortIndex);
    --updating_;
    RefreshTree();
    ShowNodeProperties();
    UpdateEnabling();
}

// Starts from the last filled controls, so lists and values that have no widget keep the model's
// own values.
TKonfigControls TFormKonfig::ReadControls() {
    TKonfigControls c = controls_;
    c.stationIndex = ComboStation->currentIndex();
    ForEachPlainField(
        [&](QWidget* w, auto control, TKeyUnit unit) { ReadField(w, c.*control, unit); });
    c.dataPath = EditDataPath->text();
    TPasswordField* fields[] = {&c.wsPasswort, &c.wbPasswort, &c.wxPasswort};
    for (int i = 0; i < 3; ++i)
        *fields[i] = GrpPasswords->isVisibleTo(this)
                         ? TPasswordField{EditPasswort[i]->text(), ChkKeinPasswort[i]->isChecked()}
                         : TPasswordField{};
    c.dcfStart = FromTime(EditDCFStart->time());
    c.dcfTime = FromTime(EditDCFTime->time());
    c.dcfPortIndex = ComboDCFPort->currentIndex();
    return c;
}

// Polling is offered only when the own station exists and has type 1. Adding and removing are
// locked while a node is being named.
void TFormKonfig::UpdateEnabling() {
    const TStation* own = model_->WorkingCopy().OwnStation;
    EditPollIntv->setEnabled(own && own->StationType == 1);
    EditAutostart->setEnabled(CheckAutostart->isChecked());
    const bool dcf = CheckDCF->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(EditDCFStart), static_cast<QWidget*>(EditDCFTime),
                       static_cast<QWidget*>(ComboDCFPort), static_cast<QWidget*>(CheckDCFAtStart)})
        w->setEnabled(dcf);
    EditMaxTimeDiff->setEnabled(ChkTermTimeWarn->isChecked());
    BtnNewStatTerm->setEnabled(!naming_ && model_->CanAdd());
    BtnDelStatTerm->setEnabled(!naming_ && model_->CanRemove());
}

// Rebuilt from the model's flat list. Each parent must come before its children, because a child
// is attached through items_ by its parent's index. The current node is selected again while
// updating_ is raised, so the selection handler does not call Select again.
void TFormKonfig::RefreshTree() {
    ++updating_;
    LBoxStationen->clear();
    items_.clear();
    const auto& tree = model_->Tree();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TTreeNode& n = tree[i];
        QTreeWidgetItem* item =
            n.parent < 0 ? new QTreeWidgetItem(LBoxStationen)
                         : new QTreeWidgetItem(items_[static_cast<std::size_t>(n.parent)]);
        item->setText(0, n.text);
        item->setIcon(0, NodeIcon(n));
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        item->setData(0, Qt::UserRole + 1, n.image);
        if (n.inactive) item->setForeground(0, QColor(Qt::gray));
        items_.push_back(item);
    }
    LBoxStationen->expandAll();
    if (model_->Current() >= 0 && model_->Current() < static_cast<int>(items_.size()))
        LBoxStationen->setCurrentItem(items_[static_cast<std::size_t>(model_->Current())]);
    --updating_;
}

// pathsTyped_ is cleared, so a path half typed for the previous node is never written.
void TFormKonfig::ShowNodeProperties() {
    ++updating_;
    pathsTyped_ = false;
    const TNodeProps p = model_->ShowNodeProperties();
    const bool expert = model_->ExpertControlsVisible();
    LblPropTitle->setText(p.title);
    PnlBroker->setVisible(p.kind == TNodeKind::Broker);
    PnlPort->setVisible(p.kind == TNodeKind::Port && p.portFields);
    PnlStation->setVisible(p.kind == TNodeKind::Station);
    PnlTerminal->setVisible(p.kind == TNodeKind::Terminal && p.modelAddressShown);
    // Broker and port nodes have no name or active flag.
    const bool named = p.kind == TNodeKind::Station || p.kind == TNodeKind::Terminal ||
                       p.kind == TNodeKind::Reader;
    // The label goes with its field: broker and port have no name.
    LblName->setVisible(named);
    EditName->setVisible(named);
    ChkActive->setVisible(named);
    EditName->setText(p.name);
    ChkActive->setChecked(p.active);
    // A node that is not editable shows its values but keeps every field disabled.
    for (QWidget* w : {static_cast<QWidget*>(EditName), static_cast<QWidget*>(ChkActive), PnlPort,
                       PnlStation, PnlTerminal})
        w->setEnabled(p.editable);

    EditBuchStart->setTime(ToTime(p.buchStart));
    EditBuchIntv->setTime(ToTime(p.buchIntv));
    EditUpdIntv->setTime(ToTime(p.updIntv));
    EditZutTage->setValue(p.zutTage);
    CheckBuchMsg->setChecked(p.buchMsg);
    EditRuheStart->setTime(ToTime(p.ruheStart));
    EditRuheIntv->setTime(ToTime(p.ruheIntv));
    // Plan length and the immediate-booking tick are shown to experts only.
    EditZutTage->setVisible(expert);
    if (QWidget* label = PnlBroker->findChild<QWidget*>(QStringLiteral("LblZutTage")))
        label->setVisible(expert);
    CheckBuchMsg->setVisible(expert);

    EditPort->setCurrentIndex(p.portIndex);
    EditPort->setEnabled(p.portEnabled);
    ChkModem->setChecked(p.modem);
    EditModem->setText(p.modemName);
    EditTelefon->setText(p.phone);
    EditDialStart->setTime(ToTime(p.dialStart));
    EditDialInterval->setTime(ToTime(p.dialInterval));
    EditConnectMax->setValue(p.connectMax);
    EditIdleTimeout->setValue(p.idleTimeout);
    // The modem fields follow the modem tick.
    for (QWidget* w :
         {static_cast<QWidget*>(EditModem), static_cast<QWidget*>(EditTelefon),
          static_cast<QWidget*>(EditDialStart), static_cast<QWidget*>(EditDialInterval),
          static_cast<QWidget*>(EditConnectMax), static_cast<QWidget*>(EditIdleTimeout)})
        w->setEnabled(p.modem);

    ComboStationType->setCurrentIndex(p.stationTypeIndex);
    LblBrokerPath->setText(p.brokerPathLabel);
    EditBrokerPath->setText(p.brokerPath);
    EditStationPath->setText(p.stationPath);
    EditBrokerPath->setEnabled(p.brokerPathEnabled);
    BtnBrokerPath->setEnabled(p.brokerPathEnabled);
    for (QWidget* w :
         {static_cast<QWidget*>(LblStationPath), static_cast<QWidget*>(EditStationPath),
          static_cast<QWidget*>(BtnStationPath)})
        w->setVisible(p.stationPathVisible);
    ChkCopySettings->setChecked(p.copySettings);
    ChkCopySettings->setVisible(expert && p.stationPathVisible);
    ChkDfue->setVisible(expert);
    ComboDfue->setVisible(expert);
    ChkDfue->setEnabled(false);
    ComboDfue->setEnabled(false);
    ChkTimed->setVisible(expert);
    ChkTimed->setChecked(p.timedActive);
    EditActiveStart->setTime(ToTime(p.activeStart));
    EditActiveInterval->setTime(ToTime(p.activeInterval));
    EditActiveLength->setTime(ToTime(p.activeLength));
    // The three active-time fields are shown to experts only and are enabled only while the node
    // is timed.
    for (QTimeEdit* e : {EditActiveStart, EditActiveInterval, EditActiveLength}) {
        e->setVisible(expert);
        e->setEnabled(p.timedActive);
    }

    ComboModel->setCurrentIndex(p.modelIndex);
    EditAddress->setText(p.address);
    --updating_;
    UpdateEnabling();
}

// Does nothing while a redraw runs. Otherwise it notes the focused widget and its caret, applies
// the change, and rebuilds the tree and the properties. The rebuild's setText moves the caret, so
// a caret at 4 in EditName is put back at 4 afterwards.
template <typename F>
void TFormKonfig::Change(F&& f) {
    if (updating_) return;
    QWidget* focus = QApplication::focusWidget();
    auto* edit = qobject_cast<QLineEdit*>(focus);
    const int caret = edit ? edit->cursorPosition() : 0;
    f();
    RefreshTree();
    ShowNodeProperties();
    // The control being typed in keeps the focus and its caret.
    if (focus) focus->setFocus();
    if (edit) edit->setCursorPosition(caret);
}

bool TFormKonfig::eventFilter(QObject* watched, QEvent* event) {
    // The address field holds one letter: each key replaces it.
    if (watched == EditAddress && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (!text.isEmpty() && text[0].isPrint()) {
            Change([&] { model_->SetAddress(text.toUpper()); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormKonfig::BtnNewStatTermClick() {
    // A naming in progress is committed first. Add returns the new node's index, or a negative
    // value when nothing was added; a new node is then named in place.
    if (naming_) EndNaming(true);
    const int node = model_->Add();
    RefreshTree();
    ShowNodeProperties();
    if (node >= 0) StartNaming(node);
}

void TFormKonfig::BtnDelStatTermClick() {
    // Removes the model's current node after a naming in progress is committed.
    if (naming_) EndNaming(true);
    model_->Remove();
    RefreshTree();
    ShowNodeProperties();
}

void TFormKonfig::StartNaming(int node) {
    // An index outside the rebuilt tree does nothing. OK stops being the default button, so Enter
    // is not taken as OK while the name is typed; EndNaming restores it.
    if (node < 0 || node >= static_cast<int>(items_.size())) return;
    naming_ = true;
    newNode_ = node;
    BtnOK->setDefault(false);
    UpdateEnabling();
    QTreeWidgetItem* item = items_[static_cast<std::size_t>(node)];
    ++updating_;
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setText(0, model_->ShowNodeProperties().name);  // the plain name, without its prefix
    --updating_;
    LBoxStationen->setCurrentItem(item);
    LBoxStationen->editItem(item);
}

// Commit takes the item's edited text as the name. Without commit, a newly added node is removed
// again.
void TFormKonfig::EndNaming(bool commit) {
    if (!naming_) return;
    naming_ = false;
    QTreeWidgetItem* item = LBoxStationen->currentItem();
    const bool justAdded = newNode_ >= 0;
    newNode_ = -1;
    if (commit && item)
        model_->SetName(item->text(0));
    else if (justAdded)
        model_->Remove();
    BtnOK->setDefault(true);
    // Rebuilt when the editor is gone: the item is still in use meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this] {
            RefreshTree();
            ShowNodeProperties();
        },
        Qt::QueuedConnection);
}

void TFormKonfig::BtnPathClick() {
    // The chooser starts in the last folder chosen. A cancel changes nothing. The fields are read
    // first, so the model's DataPathChange works with the user's current edits.
    const QString folder = ChooseFolder ? ChooseFolder(loadPath_) : QString();
    if (folder.isEmpty()) return;
    controls_ = ReadControls();
    loadPath_ = folder;
    model_->DataPathChange(folder, controls_);
    // kept holds the controls as DataPathChange left them. FillControls then replaces controls_
    // with the model's own view.
    const TKonfigControls kept = controls_;
    FillControls();
    // A refused take-over keeps what the user had typed.
    if (kept.dataPath != controls_.dataPath) EditDataPath->setText(kept.dataPath);
}

void TFormKonfig::BtnStationPathClick() {
    // Only editable station nodes have paths. Type 6 picks a terminal address through the search
    // dialog and stores it as the first path, with an empty second path. Other types use the
    // folder chooser, starting at the clicked field's text.
    const TNodeProps p = model_->ShowNodeProperties();
    if (p.kind != TNodeKind::Station || !p.editable) return;
    const TStation* st = model_->CurrentNode()->station;
    if (st->StationType == 6) {
        const QString address = ChooseNimbraTerminal ? ChooseNimbraTerminal() : QString();
        if (!address.isEmpty()) Change([&] { model_->SetPaths(address, QString()); });
        return;
    }
    QLineEdit* field = sender() == BtnStationPath ? EditStationPath : EditBrokerPath;
    QString folder = ChooseFolder ? ChooseFolder(field->text()) : QString();
    if (folder.isEmpty()) return;
    // A trailing slash is added, so "C:/daten" is stored as "C:/daten/".
    if (!folder.endsWith('/')) folder += '/';
    field->setText(folder);
    Change([this] { model_->SetPaths(EditBrokerPath->text(), EditStationPath->text()); });
}

void TFormKonfig::BtnOKClick() {
    // The naming is ended and a typed path is taken before the fields are read, so both reach
    // Confirm. The placement is saved only when Confirm accepts.
    if (naming_) EndNaming(true);
    // A path typed but not yet left is taken too.
    if (pathsTyped_) model_->SetPaths(EditBrokerPath->text(), EditStationPath->text());
    controls_ = ReadControls();
    if (model_->Confirm(controls_)) {
        SavePlacement();
        accept();
        return;
    }
    // Stays open with its changes; the data path may have been put back.
    EditDataPath->setText(controls_.dataPath);
}

void TFormKonfig::BtnCancelClick() {
    // While a node is being named, Cancel only abandons the naming: a new node is removed and the
    // dialog stays open.
    if (naming_) {
        EndNaming(false);
        return;
    }
    SavePlacement();
    reject();
}

// The title bar's close saves the placement as Cancel does.
void TFormKonfig::closeEvent(QCloseEvent* event) {
    SavePlacement();
    QDialog::closeEvent(event);
}

// Writes the window's place, the load path and the header string to the user key, then flushes
// them.
void TFormKonfig::SavePlacement() {
    userReg_.WriteInt(kFormKonfigKey, QStringLiteral("Left"), x());
    userReg_.WriteInt(kFormKonfigKey, QStringLiteral("Top"), y());
    userReg_.WriteString(kFormKonfigKey, QStringLiteral("LoadPath"), loadPath_);
    userReg_.WriteString(kFormKonfigKey, QStringLiteral("HeaderKonto"), headerKonto_);
    userReg_.Flush();
}

int OpenSettingsDialog(int page, const TKonfig& active, const TKonfigEnv& env, const TPerson& user,
                       IRegistryKey& userReg, const std::function<bool()>& checkRights,
                       QWidget* parent) {
    // Returns -1 without opening when the active settings have a directory and checkRights is
    // empty or returns false. An empty SettingsDir skips the check. Otherwise it returns 1 for OK
    // and 0 for cancel.
    if (!active.SettingsDir.isEmpty() && !(checkRights && checkRights())) return -1;
    TFormKonfig dialog(active, env, IsExpertUser(user), userReg, parent);
    dialog.SetPage(page);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace zarvo
