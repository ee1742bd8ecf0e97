/*
 * Checks the XML reader on its own, with no client or service: parsing bytes into a document,
 * reading a node's text and child count along a path of child positions, integer attributes with a
 * default, rejection of malformed input and of nesting deeper than 256 levels, record tables read
 * from a Windows-1250 answer, and plain navigation with its errors. Each _data function fills a
 * table that the slot of the same name runs once per row. Load parses with a local document and
 * hands back only the root element, so most rows depend on nodes outliving the document they came
 * from.
 */
#include "CatalogueService.h"
#include "TestMain.h"

#include "platform/text/Text.h"
#include "platform/xml/XmlDocument.h"

// Lets QList<int> serve as the path column of the text table.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// The rows count the inner text as one more level: Nested(255, "x") is named 256 levels and
// Nested(256, "x") 257, one past what the parser takes.
QByteArray Nested(int levels, const QByteArray& inner = QByteArray())
{
    return CatalogueService::nestedXml(levels, inner);
}

TXmlNode Load(const QByteArray& bytes)
{
    TXmlDocument doc;
    doc.LoadXML(bytes);
    return doc.DocumentElement();    // stays valid after the document object is gone
}

} // namespace

class TestXml : public QObject
{
    Q_OBJECT
private slots:
    // The node reached from the root by child positions: its text and its number of children.
    void text_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // Child positions followed from the root; an empty path tests the root itself.
        QTest::addColumn<QList<int>>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("children");
        QTest::newRow("text node keeps blanks") << QByteArray("<a>  x &amp; y  </a>") << QList<int>{0}
                                                << "  x & y  " << 0;
        QTest::newRow("entities and references") << QByteArray("<a>&lt;&gt;&quot;&apos;&#269;&#x10D;</a>")
                                                 << QList<int>{} << QStringLiteral("<>\"'čč") << 1;
        QTest::newRow("white space between elements") << QByteArray("<r>\n  <a>1</a>\r\n\t<b>2</b>\n</r>")
                                                      << QList<int>{} << "1 2" << 2;
        QTest::newRow("white-space-only element") << QByteArray("<r><a> \n </a></r>") << QList<int>{0} << ""
                                                  << 0;
        // Child texts join with one blank and empty ones add nothing: x, then nothing for b, then
        // " y " gives "x  y ", while b still counts among the 3 children.
        QTest::newRow("joined, empty skipped") << QByteArray("<r><a>x</a><b/><c> y </c></r>") << QList<int>{}
                                               << "x  y " << 3;
        QTest::newRow("mixed content") << QByteArray("<r>one<b>two</b>three</r>") << QList<int>{} << "one two three"
                                       << 3;
        QTest::newRow("nested") << QByteArray("<r><a><b>1</b><c>2</c></a><d>3</d></r>") << QList<int>{} << "1 2 3"
                                << 2;
        // CDATA keeps markup and &amp; undecoded; only its outer blanks go.
        QTest::newRow("CDATA trimmed") << QByteArray("<r><![CDATA[  <b>&amp;  ]]></r>") << QList<int>{0}
                                       << "<b>&amp;" << 0;
        // A blank CDATA section still counts as a child, yet adds no blank to the joined text.
        QTest::newRow("blank CDATA is an empty child") << QByteArray("<r><![CDATA[   ]]><a>x</a></r>")
                                                       << QList<int>{} << "x" << 2;
        QTest::newRow("blanks and comment around root") << QByteArray("\r\n <!-- c --> <r>x</r>\n\n")
                                                        << QList<int>{} << "x" << 1;
        QTest::newRow("comment is no child") << QByteArray("<r><!-- c --><a>x</a><?pi y?></r>") << QList<int>{}
                                             << "x" << 1;
        QTest::newRow("Windows-1250 bytes") << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
                                                          "<r><t>\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2</t></r>")
                                            << QList<int>{0} << QStringLiteral("žluťoučký kůň")
                                            << 1;
        // The limit is on depth, not on size: three sibling branches each reaching 256 levels
        // pass.
        QTest::newRow("three branches of 256 levels") << QByteArray("<r>") + Nested(254, "x").repeated(3) + "</r>"
                                                      << QList<int>{} << "x x x" << 3;
        QTest::newRow("256 levels, text the last") << Nested(255, "x") << QList<int>{} << "x" << 1;
    }
    void text()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QList<int>, path);
        QFETCH(QString, text);
        QFETCH(int, children);
        // Built from pointer and size, given owns its own buffer, so if parsing wrote into the
        // data xml still shares, the comparison after it would fail.
        const QByteArray given(xml.constData(), xml.size());   // a copy that shares nothing
        TXmlNode node = Load(xml);
        for (int i : path)
            node = node.Child(i);
        QCOMPARE(node.Text(), text);
        QCOMPARE(node.ChildCount(), children);
        QCOMPARE(xml, given);   // the caller's bytes, shared with the document, stay as they were

        // The same bytes handed over by move, parsed where they lie, read the same.
        TXmlDocument moved;
        moved.LoadXML(std::move(xml));
        node = moved.DocumentElement();
        for (int i : path)
            node = node.Child(i);
        QCOMPARE(node.Text(), text);
    }

    void intAttr_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("def");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "a" << 0 << false << 12;
        QTest::newRow("missing gives default") << "zz" << 9 << false << 9;
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
        QTest::newRow("lowest") << "low" << 0 << false << int(-2147483647 - 1);
        QTest::newRow("highest") << "high" << 0 << false << 2147483647;
        QTest::newRow("plus sign") << "p" << 0 << false << 7;
        // &#x31; is the character 1, so the value reads 12 after decoding.
        QTest::newRow("reference decoded") << "ref" << 0 << false << 12;
        // One past the int range raises rather than wrapping.
        QTest::newRow("beyond 32 bits") << "big" << 0 << true << 0;
        // The default covers only a missing attribute; an empty or otherwise unparsable value
        // raises.
        QTest::newRow("empty") << "e" << 0 << true << 0;
        QTest::newRow("blank before") << "s" << 0 << true << 0;
        QTest::newRow("hexadecimal") << "h" << 0 << true << 0;
        QTest::newRow("fraction") << "f" << 0 << true << 0;
        QTest::newRow("word") << "w" << 0 << true << 0;
    }
    void intAttr()
    {
        QFETCH(QString, name);
        QFETCH(int, def);
        QFETCH(bool, raises);
        QFETCH(int, value);
        const TXmlNode root = Load("<r a=\"12\" low=\"-2147483648\" high=\"2147483647\" p=\"+7\" ref=\"&#x31;2\""
                                   " big=\"2147483648\" e=\"\" s=\" 5\" h=\"0x1F\" f=\"1.5\" w=\"abc\"/>");
        if (raises)
            QVERIFY_THROWS_EXCEPTION(EXmlError, root.GetIntAttr(name, def));
        else
            QCOMPARE(root.GetIntAttr(name, def), value);
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("blank") << QByteArray("  \n");
        QTest::newRow("not XML") << QByteArray("Error 500");
        QTest::newRow("unclosed") << QByteArray("<a><b></b>");
        QTest::newRow("wrong close") << QByteArray("<a></b>");
        QTest::newRow("unquoted attribute") << QByteArray("<a x=1/>");
        QTest::newRow("two roots") << QByteArray("<a/><b/>");
        QTest::newRow("text before root") << QByteArray("oops<a/>");
        QTest::newRow("text after root") << QByteArray("<a/>oops");
        QTest::newRow("one character after root") << QByteArray("<a/>x");
        QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\"?>");
        QTest::newRow("open CDATA") << QByteArray("<a><![CDATA[x</a>");
        QTest::newRow("257 levels") << Nested(256, "x");
        QTest::newRow("257 levels, then a sibling") << QByteArray("<r>") + Nested(256) + "<b/></r>";
        // Depth far past the limit must still end in EXmlError.
        QTest::newRow("60,000 levels") << Nested(60000);
    }
    void malformed()
    {
        QFETCH(QByteArray, xml);
        TXmlDocument doc;
        // Catching the base type and checking the dynamic type makes any other EPlatformError fail
        // the test here instead of escaping.
        try {
            doc.LoadXML(xml);
            QFAIL("no error raised");
        } catch (const EPlatformError& e) {
            QVERIFY(dynamic_cast<const EXmlError*>(&e));
            QVERIFY(!e.Message().isEmpty());
        }
        // A failed load leaves the document with no root.
        QVERIFY(doc.DocumentElement().IsNull());
    }

    // Records of a Windows-1250 answer: each value as text, as Windows-1250 bytes and compared
    // with a key, which take shorter roads when the bytes need no decoding.
    void records_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        // Record 0's b attribute decodes to this: named entities, 269 in decimal and in hex, and a
        // reference beyond the 16-bit range, held as a surrogate pair.
        const QString all = QStringLiteral("<>&\"'čč😀");
        // Record 3's text field joins x from b, the raw &amp; of the CDATA and y, with single
        // blanks between them.
        const struct { int record, field; QString value; } cases[] = {
            {0, 0, QStringLiteral("žluťoučký")},
            {0, 1, all},
            {0, 2, QStringLiteral("id1")},
            {1, 0, QStringLiteral("2")},          // attributes in another order
            {1, 1, QStringLiteral("č")},
            {1, 2, QString()},                    // no text
            {2, 0, QStringLiteral("&foo; &#; &#x; &#12a; &#xG; &amp")},  // kept as written
            {2, 1, QString()},                    // missing attribute
            {2, 2, QStringLiteral("c")},          // CDATA, trimmed
            {3, 2, QStringLiteral("x &amp; y")},  // several parts joined
            {3, 0, QStringLiteral("\uFFFD\uFFFD")},   // outside Unicode, a surrogate
            {4, 2, QStringLiteral("  a\tb  ")},
            {4, 0, QStringLiteral("x?")},         // the bytes of "xø" as the code page gives them
        };
        for (const auto& c : cases)
            QTest::addRow("record %d field %d", c.record, c.field) << c.record << c.field << c.value;
    }
    void records()
    {
        QFETCH(int, record);
        QFETCH(int, field);
        QFETCH(QString, value);
        // Fields are named a, b and the empty name, which yields the element's own text; the loose
        // text, comment and newlines between m elements make no record, leaving 5.
        const TXmlRecords r = Load("<r>\n"
                                   "<m a=\"\x9Elu\x9Dou\xE8k\xFD\" b=\"&lt;&gt;&amp;&quot;&apos;&#269;&#x10d;&#x1F600;\">id1</m>\n"
                                   "text between<m b=\"\xE8\" a=\"2\"/><!-- c -->\n"
                                   "<m a=\"&foo; &#; &#x; &#12a; &#xG; &amp\"> <![CDATA[ c ]]> </m>\n"
                                   "<m a=\"&#x110000;&#xD800;\"><b>x</b><![CDATA[&amp;]]>y</m>"
                                   "<m a=\"x?\">  a\tb  </m>"
                                   "</r>")
                                  .ChildRecords({"a", "b", ""});
        QCOMPARE(r.Count(), 5);
        QCOMPARE(r.FieldCount(), 3);
        QCOMPARE(r.Value(record, field), value);
        // Cp1250Value must equal the value encoded by Text::ToCp1250, for values inside and
        // outside the code page alike.
        QCOMPARE(r.Cp1250Value(record, field), Text::ToCp1250(value));
        QVERIFY(r.ValueEquals(record, field, TXmlRecords::Key(value)));
        QVERIFY(!r.ValueEquals(record, field, TXmlRecords::Key(value + u'x')));
        // Row 4,0 makes this check matter: by the comment on its case, the key xø has the same
        // code-page bytes x? as the value, so the match cannot rest on those bytes alone.
        QVERIFY(!r.ValueEquals(record, field, TXmlRecords::Key(value.left(value.size() - 1) + u'\u00F8')));
    }

    void navigation()
    {
        const TXmlNode root = Load("<data action=\"play\"><x>1</x>tail<y> 2 </y><y>3</y></data>");
        QCOMPARE(root.NodeName(), QStringLiteral("data"));
        QCOMPARE(root.GetAttr("action"), QStringLiteral("play"));
        QCOMPARE(root.GetAttr("missing"), QString());
        QCOMPARE(root.GetAttr("missing", "d"), QStringLiteral("d"));
        QVERIFY(root.HasAttr("action"));
        QVERIFY(!root.HasAttr("missing"));
        QCOMPARE(root.ChildCount(), 4);
        QCOMPARE(root.Child(0).NodeName(), QStringLiteral("x"));
        // Child 1 is the loose text tail: a node that is no element and has an empty name.
        QVERIFY(!root.Child(1).IsElement());
        QCOMPARE(root.Child(1).NodeName(), QString());
        QCOMPARE(root.Child(1).Text(), QStringLiteral("tail"));
        // Of two y children the first one's text is returned, blanks kept.
        QCOMPARE(root.GetChildText("y"), QStringLiteral(" 2 "));     // the first one
        QCOMPARE(root.GetChildText("z", "none"), QStringLiteral("none"));
        QVERIFY(root.FindChild("z").IsNull());
        // Out-of-range positions raise rather than giving a null node, unlike FindChild for a
        // missing name.
        QVERIFY_THROWS_EXCEPTION(EXmlError, root.Child(4));
        QVERIFY_THROWS_EXCEPTION(EXmlError, root.Child(-1));
        // x has only its text child, so Child(1) raises before the last step runs.
        QVERIFY_THROWS_EXCEPTION(EXmlError, root.Child(0).Child(1).Child(0));
        // A document never loaded has a null root.
        QVERIFY(TXmlDocument().DocumentElement().IsNull());
    }
};

MELO_TEST_MAIN(TestXml)
#include "test_xml.moc"
