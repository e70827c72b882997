#include "AboutForm.h"

#include <QFont>
#include <QUrl>

#include "LangReader.h"
#include "uConsoleDesktopSettings.h"
#include "uProductPicture.h"
#include "uQXSProtocol.h"
#include "uTranslateComponents.h"
#include "ui_AboutForm.h"

namespace tarvox {

TfmInetIdAbout::TfmInetIdAbout(QWidget* AParent)
    : QDialog(AParent), FUi(std::make_unique<Ui::TfmInetIdAbout>()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmInetIdAbout"));
  setWindowIcon(ProductIcon());
  FUi->imgProduct->setPixmap(ProductPicture(64));
  QFont title = FUi->lblTitle->font();
  title.setPointSizeF(title.pointSizeF() * 1.5);
  title.setBold(true);
  FUi->lblTitle->setFont(title);
  TranslateComponents(this, CurrentLanguageFile());
  AcceptLanguage();
  connect(FUi->btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

TfmInetIdAbout::~TfmInetIdAbout() = default;

void TfmInetIdAbout::AcceptLanguage() {
  if (FVersionCaption.isEmpty()) FVersionCaption = FUi->lblVersion->text();
  FUi->lblVersion->setText(FVersionCaption + QStringLiteral(": ") +
                           QString::fromLatin1(kVersionText) + QStringLiteral(" [") +
                           QString::number(AdminProtocolId) + QStringLiteral("]"));
  FUi->lblNode->setText(LangText("adm_node_name").arg(FNodeName));
  FUi->lblNode->setVisible(!FNodeName.isEmpty());
  // The link leads where the console's help does; without a help address there is none.
  const QUrl help = HelpAddress();
  const QString shown = help.isLocalFile() ? help.toLocalFile() : help.toDisplayString();
  FUi->lblWebSite->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromUtf8(help.toEncoded()).toHtmlEscaped(),
                                    shown.toHtmlEscaped()));
  FUi->gbFeedback->setVisible(!help.isEmpty());
}

void TfmInetIdAbout::SetNodeName(const QString& AName) {
  FNodeName = AName;
  AcceptLanguage();
}

}  // namespace tarvox
