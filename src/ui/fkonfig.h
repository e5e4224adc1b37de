// TFormKonfig "Grundeinstellung": the settings dialog as a thin view over
// TKonfigDialogModel, which holds the working copy and every rule. The view
// shows the pages "Installation", "Stationen/Terminals" and
// "Zeitsynchronisation", the device tree "Geräteliste" with its property
// panels, and passes each change of a control on to the model.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "settings/konfigdialog.h"
#include "settings/konfigkeys.h"

namespace zarvo {

class IRegistryKey;
class TPerson;

// Where the dialog keeps its window position, LoadPath and HeaderKonto.
inline const QString kFormKonfigKey = QStringLiteral("Forms/FormKonfig");

// The pages as OpenSettingsDialog offers them.
enum TKonfigPage { kPageInstallation = 0, kPageStationen = 1, kPageZeit = 2 };

// Users who see the expert controls: the expert and the master code.
bool IsExpertUser(const TPerson& user);

class TFormKonfig : public QDialog {
    Q_OBJECT
  public:
    TFormKonfig(const TKonfig& active, TKonfigEnv env, bool expert, IRegistryKey& userReg,
                QWidget* parent = nullptr);
    ~TFormKonfig() override;

    TKonfigDialogModel& Model() { return *model_; }
    void SetPage(int page);

    // The folder chooser (start folder → chosen folder, empty when
    // cancelled) and the network-terminal search (→ chosen address, empty
    // when cancelled); replaced by tests, where a modal dialog would wait
    // for ever.
    std::function<QString(const QString& start)> ChooseFolder;
    std::function<QString()> ChooseNimbraTerminal;

    // --- pages and their controls
    QTabWidget* PageKonfig;
    QComboBox* ComboStation;
    QCheckBox* CheckTermInitStart;
    QCheckBox* CheckTermInitAll;
    QSpinBox* EditPollIntv;
    QCheckBox* CheckAutostart;
    QSpinBox* EditAutostart;
    QCheckBox* CheckMinTaskbar;
    QCheckBox* CheckTermDebug;
    QCheckBox* CheckTurbo;
    QCheckBox* CheckKommGeh;
    QPushButton* BtnTakeOver;
    QLineEdit* EditDataPath;
    QToolButton* BtnPath;
    QLineEdit* EditShare;
    QGroupBox* GrpPasswords;
    QLineEdit* EditPasswort[3];  // Wartung/Installation, Zum Beenden, Experte
    QCheckBox* ChkKeinPasswort[3];
    QTreeWidget* LBoxStationen;
    QPushButton* BtnNewStatTerm;
    QPushButton* BtnDelStatTerm;
    QGroupBox* GrpProp;
    QGroupBox* GrpRechnerzeit;
    QCheckBox* CheckDCF;
    QTimeEdit* EditDCFStart;
    QTimeEdit* EditDCFTime;
    QComboBox* ComboDCFPort;
    QCheckBox* CheckDCFAtStart;
    QTimeEdit* EditSyncStart;
    QTimeEdit* EditSyncTime;
    QCheckBox* CheckSyncAtStart;
    QCheckBox* ChkTermTimeWarn;
    QSpinBox* EditMaxTimeDiff;
    QLabel* LblLoadError;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

    // --- property group
    QLabel* LblPropTitle;
    QLineEdit* EditName;
    QLabel* LblName;
    QCheckBox* ChkActive;
    QWidget* PnlBroker;
    QTimeEdit* EditBuchStart;
    QTimeEdit* EditBuchIntv;
    QTimeEdit* EditUpdIntv;
    QSpinBox* EditZutTage;
    QCheckBox* CheckBuchMsg;
    QTimeEdit* EditRuheStart;
    QTimeEdit* EditRuheIntv;
    QWidget* PnlPort;
    QComboBox* EditPort;
    QCheckBox* ChkModem;
    QLineEdit* EditModem;
    QLineEdit* EditTelefon;
    QTimeEdit* EditDialStart;
    QTimeEdit* EditDialInterval;
    QSpinBox* EditConnectMax;
    QSpinBox* EditIdleTimeout;
    QWidget* PnlStation;
    QComboBox* ComboStationType;
    QLabel* LblBrokerPath;
    QLineEdit* EditBrokerPath;
    QToolButton* BtnBrokerPath;
    QLabel* LblStationPath;
    QLineEdit* EditStationPath;
    QToolButton* BtnStationPath;
    QCheckBox* ChkCopySettings;
    QCheckBox* ChkDfue;
    QComboBox* ComboDfue;
    QCheckBox* ChkTimed;
    QTimeEdit* EditActiveStart;
    QTimeEdit* EditActiveInterval;
    QTimeEdit* EditActiveLength;
    QWidget* PnlTerminal;
    QComboBox* ComboModel;
    QLineEdit* EditAddress;
    QToolButton* BtnAddressUp;
    QToolButton* BtnAddressDown;

  public slots:
    void BtnOKClick();
    void BtnCancelClick();
    void BtnNewStatTermClick();
    void BtnDelStatTermClick();
    void BtnPathClick();
    void BtnStationPathClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildInstallationPage();
    QGroupBox* BuildStationGroup(QWidget* page);
    QGroupBox* BuildDataPathGroup(QWidget* page);
    void BuildPasswordGroup(QWidget* page);
    void BuildStationsPage();
    void BuildTimePage();
    QWidget* BuildPropertyGroup();
    void BuildBrokerPanel();
    void BuildPortPanel();
    void BuildStationPanel();
    void BuildTerminalPanel();
    void ConnectPropertyGroup();
    void FillControls();
    TKonfigControls ReadControls();
    void BindPlainFields();
    // Binds a widget to the control that the key table names for its
    // setting: such a field is shown and read through the table's rows.
    template <class T, class W>
    void Plain(T TKonfigControls::*control, W* widget);
    // f(widget, control, unit) for each bound field, in the table's order.
    template <class F>
    void ForEachPlainField(F f) const;
    void RefreshTree();
    void ShowNodeProperties();
    void UpdateCaption();
    void UpdateEnabling();
    void SavePlacement();
    // A change of a property control: to the model, then the tree and the
    // panel show the result.
    template <typename F>
    void Change(F&& f);
    void StartNaming(int node);
    void EndNaming(bool commit);

    IRegistryKey& userReg_;
    std::unique_ptr<TKonfigDialogModel> model_;
    TKonfigControls controls_;
    std::vector<std::pair<TControlMember, QWidget*>> plain_;
    std::vector<QTreeWidgetItem*> items_;
    int updating_ = 0;
    bool naming_ = false;
    bool pathsTyped_ = false;
    int newNode_ = -1;  // the node added last, while it is being named
    QString loadPath_;
    QString headerKonto_;
};

// The main window's "Grundeinstellung...": the dialog on `page` over
// `parent`; 1 when confirmed (the settings were saved), 0 when cancelled,
// -1 when it was not opened because the user lacks the right.
int OpenSettingsDialog(int page, const TKonfig& active, const TKonfigEnv& env, const TPerson& user,
                       IRegistryKey& userReg, const std::function<bool()>& checkRights,
                       QWidget* parent);

}  // namespace zarvo
