// The configuration window's unsaved changes: what it would save, and the question asked before
// Escape or closing throws them away.
#include <QCloseEvent>

#include "LangReader.h"
#include "TfmInetIdServerSettings.h"
#include "uMessageBoxes.h"
#include "uPortListBox.h"
#include "ui_TfmInetIdServerSettings.h"

namespace tarvox {

QString TfmInetIdServerSettings::ShownSettings() {
  QStringList shown;
  for (const QCheckBox* box :
       {FUi->cbUsePin, FUi->cbPinForViewer, FUi->cbUserAccess, FUi->cbAllowNamedPipes,
        FUi->cbNamedPipeRequireAdminRights, FUi->cbAllowTCP, FUi->cbAutostartAdminModule,
        FUi->cbLogEventAndError, FUi->cbLogConnection})
    shown << QString::number(box->isChecked());
  shown << FPorts->CommaText() << FUi->edPin->text() << FUi->edTCPPassword->text()
        << QString::number(FUi->seTCPPort->value())
        << QString::fromStdString(FTransportACL.Serialize())
        << QString::fromStdString(FServerPublicKey) << QString::fromStdString(FServerPrivateKey)
        << FFilterSettings.WhiteList.join(QLatin1Char(','))
        << FFilterSettings.BlackList.join(QLatin1Char(','))
        << QString::number(FFilterSettings.Kind);
  return shown.join(QChar(0));
}

// While a key pair is generated the window cannot be closed; changes are not lost unasked.
void TfmInetIdServerSettings::reject() {
  if (FGenerateRSAThread) return;
  if (FOptions.MayWrite && ShownSettings() != FShownAtLoad) {
    const TUnsavedChoice answer =
        AskUnsavedChanges(this, LangText("svc_fm_settings_td_title"),
                          LangText("svc_fm_settings_td_btn1"), LangText("svc_fm_settings_td_btn2"));
    if (answer == TUnsavedChoice::Save) ConfirmAndSave();  // stays open when the input is refused
    if (answer != TUnsavedChoice::Discard) return;
  }
  QDialog::reject();
}

void TfmInetIdServerSettings::closeEvent(QCloseEvent* AEvent) {
  if (FGenerateRSAThread) {
    AEvent->ignore();
    return;
  }
  QDialog::closeEvent(AEvent);
}

}  // namespace tarvox
