// The language files: value decoding, the message tables with their English fallback, the
// choice of the system's language, and window translation by property paths.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "LangReader.h"
#include "ZelmLanguageSetup.h"
#include "uMyControls.h"
#include "uTranslateComponents.h"

using namespace tarvox;

namespace {

// Writes the bytes unchanged: without QIODevice::Text there is no line-end conversion, and a byte
// order mark in AText reaches the file as given. An existing file is truncated. File closes when
// it goes out of scope, so the content is on disk before a loader opens it.
void WriteFile(const QString& APath, const QByteArray& AText) {
  QFile File(APath);
  QVERIFY(File.open(QIODevice::WriteOnly));
  File.write(AText);
}

}  // namespace

// A small window whose section in the fixture's language file is "TfmFixture".
class TfmFixture : public QWidget {
  Q_OBJECT
 public:
  // The object names set here are the path parts used in the fixture's language file. The label
  // sits inside pnlInner so that both the full path pnlInner.lblCaption and the short lblCaption
  // can be tried. The window's own name, fmFixture, starts the path in the expected error text.
  TfmFixture() {
    setObjectName(QStringLiteral("fmFixture"));
    auto* Layout = new QVBoxLayout(this);
    auto* Panel = new QWidget(this);
    Panel->setObjectName(QStringLiteral("pnlInner"));
    new QVBoxLayout(Panel);
    Caption = new QLabel(QStringLiteral("built-in"), Panel);
    Caption->setObjectName(QStringLiteral("lblCaption"));
    Panel->layout()->addWidget(Caption);
    Check = new QCheckBox(this);
    Check->setObjectName(QStringLiteral("cbOption"));
    List = new TMyListView(this);
    List->setObjectName(QStringLiteral("lvItems"));
    // Exactly two columns, because the translation test supplies three titles.
    List->setHeaderLabels({QStringLiteral("a"), QStringLiteral("b")});
    Layout->addWidget(Panel);
    Layout->addWidget(Check);
    Layout->addWidget(List);
  }
  // The three children belong to their Qt parents; these pointers only give the test direct
  // access.
  QLabel* Caption;
  QCheckBox* Check;
  TMyListView* List;
};

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The language folder and the translation report outlive a single test, so
// a test that sets one puts it back at its end.
class TLanguageFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void DecodesValues_data() {
    QTest::addColumn<QString>("Stored");
    QTest::addColumn<QString>("Shown");
    // The outer pair of quotes is dropped, and backslash, n and semicolon together become one CR
    // LF.
    QTest::newRow("quoted, two lines") << "\"one\\n;two\""
                                       << "one\r\ntwo";
    QTest::newRow("line break in any case") << "a\\N;b"
                                            << "a\r\nb";
    // This one character is both the first and the last, so it must not count as a pair of quotes.
    QTest::newRow("one quote stays") << "\""
                                     << "\"";
    QTest::newRow("only one end quoted") << "\"open"
                                         << "\"open";
    QTest::newRow("escaped quote") << "say \\\"hi\\\""
                                   << "say \"hi\"";
    QTest::newRow("colon and semicolon") << "a\\:b\\;c"
                                         << "a:b;c";
    QTest::newRow("backslashes") << "C:\\\\dir"
                                 << "C:\\dir";
    QTest::newRow("plain") << "plain text"
                           << "plain text";
  }
  void DecodesValues() {
    QFETCH(QString, Stored);
    QFETCH(QString, Shown);
    QCOMPARE(TTextMessages::ProcessTextValue(Stored), Shown);
  }

  // Greeting=Hello is replaced by GREETING=Hi, because both names are the same key, and the lookup
  // also trims the blanks around the name. An unknown key gives an empty text.
  void KeysIgnoreCaseAndBlanksAndALaterLineReplaces() {
    TTextMessages Messages;
    Messages.LoadFromStrings({QStringLiteral("Greeting=Hello"), QStringLiteral("other=x"),
                              QStringLiteral("GREETING=Hi"), QStringLiteral("=ignored")});
    QCOMPARE(Messages.GetSMsg(QStringLiteral("  greeting ")), QStringLiteral("Hi"));
    QCOMPARE(Messages.GetSMsg(QStringLiteral("OTHER")), QStringLiteral("x"));
    QCOMPARE(Messages.GetSMsg(QStringLiteral("missing")), QString());
  }

  void LoadLanguageFallsBackToEnglishAndFailsForAMissingFile() {
    QTemporaryDir Folder;
    WriteFile(Folder.filePath(QStringLiteral("English.ls")),
              "[_system]\nlanguage_id=1033\n[_messages]\nonly_english=In English\nboth=English\n");
    // Starts with a UTF-8 byte order mark and spells the section in capitals; both must still
    // load. The key only_english is left out on purpose so that its text has to come from
    // English.ls.
    WriteFile(Folder.filePath(QStringLiteral("Other.ls")),
              "\xEF\xBB\xBF[_system]\nlanguage_id=1031\n[_MESSAGES]\nboth=Beides \xC3\xBC\n");
    SetLanguageFolder(Folder.path());
    QVERIFY(!LoadLanguage(QStringLiteral("Missing")));
    QVERIFY(LoadLanguage(QStringLiteral("Other")));
    QCOMPARE(LangText("both"), QStringLiteral("Beides \u00FC"));
    QCOMPARE(LangText("only_english"), QStringLiteral("In English"));
    QCOMPARE(LangText("nowhere"), QString());
    QCOMPARE(CurrentLanguageFile(), Folder.filePath(QStringLiteral("Other.ls")));
    // An empty name means the system's language: the file whose language_id matches it.
    const QStringList Files = LanguageFiles(QStringLiteral("ls"));
    QCOMPARE(GetSystemLanguageName(Files, QLocale(QLocale::German, QLocale::Germany)),
             QStringLiteral("Other"));
    // Austrian German has the id 3079, which neither file carries (1033 and 1031). Sharing the
    // language with Other.ls is not enough, so the result is English.
    QCOMPARE(GetSystemLanguageName(Files, QLocale(QLocale::German, QLocale::Austria)),
             QStringLiteral("English"));
    QCOMPARE(GetSystemLanguageName(Files, QLocale(QLocale::French, QLocale::France)),
             QStringLiteral("English"));
    QCOMPARE(GetSystemLanguageName({}, QLocale::c()), QStringLiteral("English"));
    // The setting must not keep pointing at the temporary folder, which is deleted when the test
    // ends.
    SetLanguageFolder({});
  }

  // An id is the sublanguage times 1024 plus the primary language. German is 7, so Germany gives 1
  // * 1024 + 7 = 1031 and Austria 3 * 1024 + 7 = 3079. The C locale has no language and gives 0.
  void MapsLocalesToWindowsLanguageIds_data() {
    QTest::addColumn<QLocale>("Locale");
    QTest::addColumn<int>("Id");
    QTest::newRow("en-US") << QLocale(QLocale::English, QLocale::UnitedStates) << 1033;
    QTest::newRow("en-GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << 2057;
    QTest::newRow("de-DE") << QLocale(QLocale::German, QLocale::Germany) << 1031;
    QTest::newRow("de-AT") << QLocale(QLocale::German, QLocale::Austria) << 3079;
    QTest::newRow("fr-FR") << QLocale(QLocale::French, QLocale::France) << 1036;
    QTest::newRow("ru-RU") << QLocale(QLocale::Russian, QLocale::Russia) << 1049;
    QTest::newRow("zh-CN") << QLocale(QLocale::Chinese, QLocale::China) << 2052;
    QTest::newRow("C") << QLocale::c() << 0;
  }
  void MapsLocalesToWindowsLanguageIds() {
    QFETCH(QLocale, Locale);
    QFETCH(int, Id);
    QCOMPARE(WindowsLanguageId(Locale), Id);
  }

  void TranslatesWhatFitsReportsBadValuesAndSkipsUnknownPaths() {
    QTemporaryDir Folder;
    const QString File = Folder.filePath(QStringLiteral("Fixture.ls"));
    // Mixes lines that fit with one bad value (minimumHeight=many) and two unknown targets. A
    // valid line comes last to show that the earlier failures do not stop the rest from being
    // applied.
    WriteFile(File,
              "[TfmFixture]\n"
              "windowTitle=\"Fixture \\\"one\\\"\"\n"
              "pnlInner.lblCaption.text=Nested\n"
              "lvItems.columns=\"First\\n;Second\\n;Third\"\n"
              "cbOption.checked=True\n"
              "cbOption.minimumHeight=many\n"
              "lblCaption.alignment=AlignRight\n"
              "lblNowhere.text=nothing\n"
              "lblCaption.noSuchProperty=x\n"
              "lblCaption.margin=7\n");
    QStringList Errors;
    QStringList Skipped;
    // The callbacks write to the local lists by reference, so the old report is restored straight
    // after the translation. Values that cannot be converted go to Errors, lines that find no
    // target to Skipped.
    const TTranslationReport Old =
        SetTranslationReport({[&](const QString& AText) { Errors << AText; },
                              [&](const QString&, const QString& ALine) { Skipped << ALine; }});
    TfmFixture Window;
    TranslateComponents(&Window, File);
    SetTranslationReport(Old);

    QCOMPARE(Window.windowTitle(), QStringLiteral("Fixture \"one\""));
    QCOMPARE(Window.Caption->text(), QStringLiteral("Nested"));
    // The third title has no column to go to and is dropped without an error.
    QCOMPARE(Window.List->Columns(),
             (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    QVERIFY(Window.Check->isChecked());
    QCOMPARE(Window.Caption->alignment(), Qt::Alignment(Qt::AlignRight));
    QCOMPARE(Window.Caption->margin(), 7);
    QCOMPARE(Errors.size(), 1);
    QCOMPARE(Errors.front(), QStringLiteral("Error loading file ") + File +
                                 "\nCan't set property: fmFixture.cbOption.minimumHeight=many\n"
                                 "Error reason: 'many' is not a valid integer value");
    // Skipped lines arrive in file order, without their section name.
    QCOMPARE(Skipped, (QStringList{QStringLiteral("lblNowhere.text=nothing"),
                                   QStringLiteral("lblCaption.noSuchProperty=x")}));
  }
};

// Supplies main with the QApplication that the fixture's widgets need. The moc include after it is
// required because classes with Q_OBJECT are defined in a .cpp file.
QTEST_MAIN(TLanguageFilesTest)
#include "test_language_files.moc"
