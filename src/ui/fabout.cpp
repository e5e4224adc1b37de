/*
 * Builds the Info dialog. AboutInfoFor collects the data path, program file, build version and the
 * program file's date, and AboutVersionText formats the version line. TFormAbout shows these as
 * selectable labels and can offer a Test button that throws an error through the event loop, so
 * the error report can be checked. The dialog frees itself when closed, and it closes when it
 * loses activation after having been active.
 */
#include "ui/fabout.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/error.h"
#include "settings/konfig.h"
#include "shell/errors/errorreport.h"
#include "ui/icons.h"

namespace zarvo {

// Thrown as a TError with a two-line message, so it takes the same path as a real error.
void RaiseTestError() {
    throw TError(
        QString::fromUtf8("Dies ist eine Überprüfung der Fehlersuche\r\n"
                          "Sie befindet sich in Unit FAbout / Zeile 127"));
}

// The major number sits in the high 16 bits and the minor in the low, so 0x00030005 gives "3.5".
// The build and the file date follow in the German date pattern.
QString AboutVersionText(const TAboutInfo& info) {
    return QStringLiteral("%1.%2    (Build %3.%4)  ")
               .arg(info.version >> 16)
               .arg(info.version & 0xFFFF)
               .arg(info.buildMajor)
               .arg(info.buildMinor) +
           FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), info.fileDate);
}

TAboutInfo AboutInfoFor(const QString& programPath, const QString& settingsDir,
                        const QString& stationName) {
    TAboutInfo info;
    info.dataPath = settingsDir;
    info.programFile = programPath;
    info.version = BuildProgramVersion();
    const QFileInfo file(programPath);
    // When the program file is missing, fileDate keeps TAboutInfo's default.
    if (file.exists()) info.fileDate = FromQDateTime(file.lastModified());
    info.stationName = stationName;
    return info;
}

TFormAbout::TFormAbout(const TAboutInfo& info, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("Info"));
    // Closing deletes the dialog, so no pointer to it may be used after close.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* picture = new QLabel(this);
    picture->setPixmap(IconRunning().pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);
    auto* product =
        new QLabel(QString::fromUtf8("<b>Korvalis 32</b><br>RS232-Terminalserver<br>"
                                     "Erfassung der Buchungen an den Zeiterfassungs- und "
                                     "Zutrittsterminals einer Station"),
                   this);
    product->setObjectName(QStringLiteral("LblProduct"));
    product->setWordWrap(true);

    // Labels are selectable so the operator can copy a path or the version.
    auto value = [this](const QString& name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    LblDataPath = value(QStringLiteral("LblDataPath"), info.dataPath);
    LblProgram = value(QStringLiteral("LblProgram"), info.programFile);
    LblVersion = value(QStringLiteral("LblVersion"), AboutVersionText(info));
    LblStation = value(QStringLiteral("LblStation"), info.stationName);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Datenpfad:"), LblDataPath);
    form->addRow(QStringLiteral("Programm:"), LblProgram);
    form->addRow(QStringLiteral("Version:"), LblVersion);
    form->addRow(QStringLiteral("Stationsname:"), LblStation);

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addWidget(product, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(form);
    BtnTest = new QPushButton(QStringLiteral("&Test"), this);
    BtnTest->setObjectName(QStringLiteral("BtnTest"));
    BtnTest->setToolTip(QStringLiteral("Löst einen Testfehler für den Fehlerbericht aus"));
    // Shown only when MapTables().CanResolve() returns true.
    BtnTest->setVisible(MapTables().CanResolve());
    // Raised from the event loop, not from inside the button's own click
    // handling, like any error that escapes a handler.
    connect(BtnTest, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            this, [] { RaiseTestError(); }, Qt::QueuedConnection);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnTest);
    layout->addLayout(buttons);
    // The dialog takes the layout's size and cannot be resized. The minimum width gives the
    // word-wrapped product text room.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    product->setMinimumWidth(320);
}

void TFormAbout::changeEvent(QEvent* event) {
    // The base class handles the event first.
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // Only a window the operator has seen in front closes on leaving it; one
    // that never became active would otherwise vanish before being seen.
    if (isActiveWindow())
        wasActive_ = true;
    else if (wasActive_)
        close();
}

}  // namespace zarvo
