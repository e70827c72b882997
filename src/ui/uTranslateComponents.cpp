#include "uTranslateComponents.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>
#include <mutex>
#include <stdexcept>

#include "LangReader.h"
#include "uProductPicture.h"

namespace tarvox {

namespace {

std::mutex GReportLock;
TTranslationReport GReport;

// Returns a copy, so handlers run after the lock is released and may themselves call
// SetTranslationReport without a deadlock.
TTranslationReport CurrentReport() {
  std::lock_guard guard(GReportLock);
  return GReport;
}

// A value that does not fit its property; the text is the box's "Error reason".
class ETranslationError : public std::runtime_error {
 public:
  explicit ETranslationError(const QString& AReason) : std::runtime_error(AReason.toStdString()) {}
};

// Picture classes a hexadecimal picture value may name.
const QStringList& PictureClasses() {
  static const QStringList classes = {QStringLiteral("TMetafile"), QStringLiteral("TIcon"),
                                      QStringLiteral("TBitmap")};
  return classes;
}

// A picture value: a file of at most 260 characters, or hexadecimal text holding one length
// byte, that many bytes of a picture class name, then the picture's own data.
QPixmap ReadPicture(const QString& AValue) {
  QPixmap picture;
  // An existing file wins over the hexadecimal reading, and a longer value is not tried as a path.
  if (AValue.size() <= 260 && QFileInfo::exists(AValue)) {
    if (!picture.load(AValue)) throw ETranslationError(QStringLiteral("Unsupported picture file"));
    return picture;
  }
  // Only upper-case digit pairs pass, and at least one pair is needed, so the length byte read
  // below exists even for an empty value.
  static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-F]{2})+$"));
  if (!hexDigits.match(AValue).hasMatch())
    throw ETranslationError(QStringLiteral("Invalid picture data"));
  const QByteArray bytes = QByteArray::fromHex(AValue.toLatin1());
  // The cast keeps lengths above 127 from turning negative. For "055449636F6E..." the length is 5,
  // the name is "TIcon" and the picture starts at byte 6.
  const int nameLength = static_cast<unsigned char>(bytes[0]);
  const QString className = QString::fromLatin1(bytes.mid(1, nameLength));
  if (bytes.size() < 1 + nameLength || !PictureClasses().contains(className))
    throw ETranslationError(QStringLiteral("Invalid picture class"));
  if (!picture.loadFromData(bytes.mid(1 + nameLength)))
    throw ETranslationError(QStringLiteral("Invalid picture data"));
  return picture;
}

// Returns an invalid QVariant for property types it does not handle, which TranslateLine treats as
// nothing to do; text that does not fit a handled type throws.
QVariant ConvertValue(const QMetaProperty& AProperty, const QString& AValue) {
  if (AProperty.isEnumType()) {
    const QMetaEnum Enum = AProperty.enumerator();
    bool ok = false;
    const QByteArray key = AValue.toLatin1();
    // Flag properties accept several keys joined by "|", such as "AlignLeft|AlignTop"; plain enums
    // take exactly one.
    const int value = Enum.isFlag() ? Enum.keysToValue(key.constData(), &ok)
                                    : Enum.keyToValue(key.constData(), &ok);
    if (!ok) throw ETranslationError(QStringLiteral("'%1' is not a valid value").arg(AValue));
    return value;
  }
  bool ok = true;
  switch (AProperty.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const qlonglong number = AValue.toLongLong(&ok);
      if (!ok)
        throw ETranslationError(QStringLiteral("'%1' is not a valid integer value").arg(AValue));
      return number;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double number = AValue.toDouble(&ok);
      if (!ok)
        throw ETranslationError(
            QStringLiteral("'%1' is not a valid floating point value").arg(AValue));
      return number;
    }
    case QMetaType::Bool:
      if (AValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
      if (AValue.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
      throw ETranslationError(QStringLiteral("'%1' is not a valid boolean value").arg(AValue));
    case QMetaType::QString:
      return AValue;
    case QMetaType::QStringList:
      // Line ends are unified before the split, so no item keeps a trailing carriage return.
      return QString(AValue)
          .replace(QLatin1String("\r\n"), QLatin1String("\n"))
          .split(QLatin1Char('\n'));
    case QMetaType::QPixmap:
      return ReadPicture(AValue);
    case QMetaType::QIcon:
      return QIcon(ReadPicture(AValue));
    default:
      return {};  // other kinds of property are left alone
  }
}

// Follows the path's parts but the last from AForm; null when a part names nothing.
QObject* FollowPath(QObject* AForm, const QStringList& AParts) {
  QObject* current = AForm;
  // A path with a single part skips the loop, so its property is looked up on the form itself.
  for (qsizetype i = 0; i + 1 < AParts.size() && current != nullptr; ++i) {
    const QString& part = AParts[i];
    QObject* next = current->findChild<QObject*>(part, Qt::FindDirectChildrenOnly);
    if (next == nullptr) {
      const int index = current->metaObject()->indexOfProperty(part.toLatin1().constData());
      if (index >= 0) {
        const QVariant value = current->metaObject()->property(index).read(current);
        if (value.metaType().flags() & QMetaType::PointerToQObject) next = value.value<QObject*>();
      }
    }
    // The deep search comes last, so a direct child or an object-valued property wins over a
    // deeper widget of the same name.
    if (next == nullptr && current->isWidgetType()) next = current->findChild<QWidget*>(part);
    current = next;
  }
  return current;
}

// Sets one line; false when its path names nothing. Raises ETranslationError when the value
// does not fit.
bool TranslateLine(QObject* AForm, const QString& APath, const QString& AValue) {
  QStringList parts = APath.split(QLatin1Char('.'));
  for (QString& part : parts) part = part.trimmed();
  QObject* target = FollowPath(AForm, parts);
  if (target == nullptr) return false;
  const QMetaObject* meta = target->metaObject();
  const int index = meta->indexOfProperty(parts.back().toLatin1().constData());
  if (index < 0) return false;
  const QMetaProperty property = meta->property(index);
  // A read-only property counts as handled: its value is not even converted, and the line is
  // reported neither as skipped nor as an error.
  if (!property.isWritable()) return true;
  const QVariant value = ConvertValue(property, TTextMessages::ProcessTextValue(AValue));
  if (!value.isValid()) return true;
  if (!property.write(target, value))
    throw ETranslationError(QStringLiteral("The property does not take this value"));
  return true;
}

void TranslateWindow(QWidget* AForm, const QString& AFileName) {
  const QString section = TranslationSectionName(AForm);
  const QStringList lines = LngFilesManager().GetMemIniFile(AFileName).ReadSectionValues(section);
  if (lines.isEmpty()) return;
  const TTranslationReport report = CurrentReport();
  for (const QString& line : lines) {
    // The first "=" ends the path, so "a.text=x=y" gives the path "a.text" and the value "x=y".
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // The try block sits inside the loop, so one bad line does not stop the rest of the window.
    try {
      if (!TranslateLine(AForm, line.left(equals), line.mid(equals + 1)) && report.OnSkipped)
        report.OnSkipped(section, line);
    } catch (const std::exception& error) {
      const QString text = QStringLiteral("Error loading file ") + AFileName + QLatin1Char('\n') +
                           QStringLiteral("Can't set property: ") + AForm->objectName() +
                           QLatin1Char('.') + line + QLatin1Char('\n') +
                           QStringLiteral("Error reason: ") + QString::fromStdString(error.what());
      if (report.OnError) {
        report.OnError(text);
      } else {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), text);
      }
    }
  }
}

}  // namespace

QString TranslationSectionName(const QWidget* AForm) {
  QString name = QString::fromLatin1(AForm->metaObject()->className());
  // For "tarvox::TfmMain" the last "::" is at 6, so the name starts at 8 and gives "TfmMain".
  const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
  return colons < 0 ? name : name.mid(colons + 2);
}

void TranslateComponents(QWidget* AForm, const QString& AFileName) {
  if (AFileName.isEmpty()) return;
  if (AForm != nullptr) {
    TranslateWindow(AForm, AFileName);
    return;
  }
  // The list is fetched once, so a window that appears during the loop, such as an error box, is
  // not translated.
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows) TranslateWindow(window, AFileName);
}

TTranslationReport SetTranslationReport(TTranslationReport AReport) {
  std::lock_guard guard(GReportLock);
  // After the swap the parameter holds the former handlers, which the caller can pass back later
  // to restore them.
  std::swap(GReport, AReport);
  return AReport;
}

void PrepareForm(QWidget* AForm, const QString& AObjectName) {
  AForm->setObjectName(AObjectName);
  AForm->setWindowIcon(ProductIcon());
  TranslateComponents(AForm, CurrentLanguageFile());
}

}  // namespace tarvox
