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

namespace tarvox {

namespace {

std::mutex GReportLock;
TTranslationReport GReport;

TTranslationReport CurrentReport() {
  std::lock_guard Guard(GReportLock);
  return GReport;
}

// A value that does not fit its property; the text is the box's "Error reason".
class ETranslationError : public std::runtime_error {
 public:
  explicit ETranslationError(const QString& AReason) : std::runtime_error(AReason.toStdString()) {}
};

// Picture classes a hexadecimal picture value may name.
const QStringList& PictureClasses() {
  static const QStringList Classes = {QStringLiteral("TMetafile"), QStringLiteral("TIcon"),
                                      QStringLiteral("TBitmap")};
  return Classes;
}

// A picture value: a file of at most 260 characters, or hexadecimal text holding one length
// byte, that many bytes of a picture class name, then the picture's own data.
QPixmap ReadPicture(const QString& AValue) {
  QPixmap Picture;
  if (AValue.size() <= 260 && QFileInfo::exists(AValue)) {
    if (!Picture.load(AValue)) throw ETranslationError(QStringLiteral("Unsupported picture file"));
    return Picture;
  }
  static const QRegularExpression HexDigits(QStringLiteral("^([0-9A-F]{2})+$"));
  if (!HexDigits.match(AValue).hasMatch())
    throw ETranslationError(QStringLiteral("Invalid picture data"));
  const QByteArray Bytes = QByteArray::fromHex(AValue.toLatin1());
  const int NameLength = static_cast<unsigned char>(Bytes[0]);
  const QString ClassName = QString::fromLatin1(Bytes.mid(1, NameLength));
  if (Bytes.size() < 1 + NameLength || !PictureClasses().contains(ClassName))
    throw ETranslationError(QStringLiteral("Invalid picture class"));
  if (!Picture.loadFromData(Bytes.mid(1 + NameLength)))
    throw ETranslationError(QStringLiteral("Invalid picture data"));
  return Picture;
}

QVariant ConvertValue(const QMetaProperty& AProperty, const QString& AValue) {
  if (AProperty.isEnumType()) {
    const QMetaEnum Enum = AProperty.enumerator();
    bool Ok = false;
    const QByteArray Key = AValue.toLatin1();
    const int Value = Enum.isFlag() ? Enum.keysToValue(Key.constData(), &Ok)
                                    : Enum.keyToValue(Key.constData(), &Ok);
    if (!Ok) throw ETranslationError(QStringLiteral("'%1' is not a valid value").arg(AValue));
    return Value;
  }
  bool Ok = true;
  switch (AProperty.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const qlonglong Number = AValue.toLongLong(&Ok);
      if (!Ok)
        throw ETranslationError(QStringLiteral("'%1' is not a valid integer value").arg(AValue));
      return Number;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double Number = AValue.toDouble(&Ok);
      if (!Ok)
        throw ETranslationError(
            QStringLiteral("'%1' is not a valid floating point value").arg(AValue));
      return Number;
    }
    case QMetaType::Bool:
      if (AValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
      if (AValue.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
      throw ETranslationError(QStringLiteral("'%1' is not a valid boolean value").arg(AValue));
    case QMetaType::QString:
      return AValue;
    case QMetaType::QStringList:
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
  QObject* Current = AForm;
  for (qsizetype I = 0; I + 1 < AParts.size() && Current != nullptr; ++I) {
    const QString& Part = AParts[I];
    QObject* Next = Current->findChild<QObject*>(Part, Qt::FindDirectChildrenOnly);
    if (Next == nullptr) {
      const int Index = Current->metaObject()->indexOfProperty(Part.toLatin1().constData());
      if (Index >= 0) {
        const QVariant Value = Current->metaObject()->property(Index).read(Current);
        if (Value.metaType().flags() & QMetaType::PointerToQObject) Next = Value.value<QObject*>();
      }
    }
    if (Next == nullptr && Current->isWidgetType()) Next = Current->findChild<QWidget*>(Part);
    Current = Next;
  }
  return Current;
}

// Sets one line; false when its path names nothing. Raises ETranslationError when the value
// does not fit.
bool TranslateLine(QObject* AForm, const QString& APath, const QString& AValue) {
  QStringList Parts = APath.split(QLatin1Char('.'));
  for (QString& Part : Parts) Part = Part.trimmed();
  QObject* Target = FollowPath(AForm, Parts);
  if (Target == nullptr) return false;
  const QMetaObject* Meta = Target->metaObject();
  const int Index = Meta->indexOfProperty(Parts.back().toLatin1().constData());
  if (Index < 0) return false;
  const QMetaProperty Property = Meta->property(Index);
  if (!Property.isWritable()) return true;
  const QVariant Value = ConvertValue(Property, TTextMessages::ProcessTextValue(AValue));
  if (!Value.isValid()) return true;
  if (!Property.write(Target, Value))
    throw ETranslationError(QStringLiteral("The property does not take this value"));
  return true;
}

void TranslateWindow(QWidget* AForm, const QString& AFileName) {
  const QString Section = TranslationSectionName(AForm);
  const QStringList Lines = LngFilesManager().GetMemIniFile(AFileName).ReadSectionValues(Section);
  if (Lines.isEmpty()) return;
  const TTranslationReport Report = CurrentReport();
  for (const QString& Line : Lines) {
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    try {
      if (!TranslateLine(AForm, Line.left(Equals), Line.mid(Equals + 1)) && Report.OnSkipped)
        Report.OnSkipped(Section, Line);
    } catch (const std::exception& Error) {
      const QString Text = QStringLiteral("Error loading file ") + AFileName + QLatin1Char('\n') +
                           QStringLiteral("Can't set property: ") + AForm->objectName() +
                           QLatin1Char('.') + Line + QLatin1Char('\n') +
                           QStringLiteral("Error reason: ") + QString::fromStdString(Error.what());
      if (Report.OnError) {
        Report.OnError(Text);
      } else {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), Text);
      }
    }
  }
}

}  // namespace

QString TranslationSectionName(const QWidget* AForm) {
  QString Name = QString::fromLatin1(AForm->metaObject()->className());
  const qsizetype Colons = Name.lastIndexOf(QLatin1String("::"));
  return Colons < 0 ? Name : Name.mid(Colons + 2);
}

void TranslateComponents(QWidget* AForm, const QString& AFileName) {
  if (AFileName.isEmpty()) return;
  if (AForm != nullptr) {
    TranslateWindow(AForm, AFileName);
    return;
  }
  const QWidgetList Windows = QApplication::topLevelWidgets();
  for (QWidget* Window : Windows) TranslateWindow(Window, AFileName);
}

TTranslationReport SetTranslationReport(TTranslationReport AReport) {
  std::lock_guard Guard(GReportLock);
  std::swap(GReport, AReport);
  return AReport;
}

}  // namespace tarvox
