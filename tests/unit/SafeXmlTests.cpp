/*
 * Checks the guarded XML readers against JUCE's own parser: hostile input must give null without a
 * crash or a hang, and ordinary input the same tree JUCE gives. The helpers build text and plug-in
 * state envelopes, and the same text is sent through the string, state and file routes. Later
 * tests go through the real processor and the analysis service with one harmless and two hostile
 * versions of the same content. The harmless one is the control, showing that the content does
 * take effect once accepted.
 */
#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisService.h"
#include "library/SafeXml.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::String repeat (const juce::String& s, int times) { return juce::String::repeatedString (s, times); }

// The depth counts the root: nested (32) is the deepest chain the parser takes by default, and
// nested (33) is one element too many.
juce::String nested (int depth) { return repeat ("<a>", depth) + repeat ("</a>", depth); }

/** Ten entities of ten references each: a gigabyte of text from under a kilobyte. */
juce::String entityBomb()
{
    juce::String text = "<!DOCTYPE R [<!ENTITY e0 \"lol\">";
    // Each entity refers ten times to the one before: e1 holds 10 copies of e0, e2 holds 100, and
    // e9 holds 10^9. The root uses e9 both in an attribute and as text.
    for (int i = 1; i <= 9; ++i)
        text << "<!ENTITY e" << i << " \"" << repeat ("&e" + juce::String (i - 1) + ";", 10) << "\">";
    return text + "]><R a=\"&e9;\">&e9;</R>";
}

/** Expands into itself until the stack runs out. */
const juce::String selfReference = "<!DOCTYPE R [<!ENTITY a \"x&a;\">]><R>&a;</R>";

/** Bytes as they are, valid UTF-8 or not. */
juce::String rawText (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + std::strlen (bytes)));
}

constexpr juce::uint32 magic = 0x21324356;

/** The plug-in state layout, with whatever magic number and length are claimed. */
juce::MemoryBlock envelope (const void* bytes, size_t numBytes, juce::uint32 claimedLength, juce::uint32 magicNumber = magic)
{
    // The layout is 4 bytes of magic, 4 of length, both little-endian, then the bytes as given.
    // The claimed length is written unchecked, so a caller can make it disagree with numBytes.
    juce::MemoryOutputStream out;
    out.writeInt ((int) magicNumber);
    out.writeInt ((int) claimedLength);
    out.write (bytes, numBytes);
    return out.getMemoryBlock();
}

/** As copyXmlToBinary lays out text: its bytes, a terminating zero, the length without it. */
juce::MemoryBlock envelope (const juce::String& text)
{
    const auto numBytes = text.getNumBytesAsUTF8();
    return envelope (text.toRawUTF8(), numBytes + 1, (juce::uint32) numBytes);
}

std::unique_ptr<juce::XmlElement> parseEnvelope (const juce::MemoryBlock& mb)
{
    return ozm::parseXmlFromBinarySafely (mb.getData(), (int) mb.getSize());
}

bool writeBytes (const juce::File& f, const juce::String& text)
{
    // Given no bytes, JUCE's replaceWithData deletes the file instead of leaving an empty one, so
    // the empty case reaches the file parser as a missing file.
    return f.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** A document holding everything the framework's writer escapes. */
std::unique_ptr<juce::XmlElement> writerSample()
{
    // Covers markup characters, line breaks, multi-byte and control characters, in attributes and
    // in a text node. Other tests cut this output short or compare against it, so JUCE's parser
    // must be able to read it whole.
    auto root = std::make_unique<juce::XmlElement> ("DOV_UI");
    root->setAttribute ("plain", "Kick 01.wav");
    root->setAttribute ("marks", "a & b < c > d \" e ' f ; g");
    root->setAttribute ("lines", "one\r\ntwo\tthree");
    root->setAttribute ("unicode", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\xa5\x81 \x01")));
    root->setAttribute ("scale", 0.75);
    auto* key = root->createNewChildElement ("KEY");
    key->setAttribute ("path", "/kicks/Sub & Boom <1>.wav");
    key->createNewChildElement ("NOTE")->addTextElement ("text with <tags> & \"quotes\"\nover lines");
    return root;
}
} // namespace

TEST (SafeXml, HostileInputIsRefusedWithoutCrashing)
{
    testutil::TempDir temp;
    const auto secret = temp["secret.dtd"];
    ASSERT_TRUE (secret.replaceWithText ("<!ENTITY x \"TOP SECRET\">"));
    const auto written = writerSample()->toString();

    struct Case
    {
        const char* name;
        juce::String text;
        bool refusedAsFile = true; // a file that is not UTF-8 is read as Windows-1252 instead
    };

    // Some cases are near misses of input the next test accepts, such as 33 levels against 32. The
    // truncated reference stops just before its semicolon; in the one reaching past the quote, the
    // next semicolon lies in a later element's attribute.
    const Case cases[] = {
        { "entity bomb", entityBomb() },
        { "self-referencing entity", selfReference },
        { "self-reference in an attribute", "<!DOCTYPE R [<!ENTITY a \"&a;\">]><R a=\"&a;\"/>" },
        { "100k nesting", nested (100000) },
        { "100k open tags", repeat ("<a>", 100000) },
        { "one level deeper than allowed", nested (33) },
        { "DOCTYPE with external SYSTEM entity", "<!DOCTYPE R SYSTEM \"" + secret.getFullPathName() + "\"><R>&x;</R>" },
        { "external parameter entity", "<!DOCTYPE R [<!ENTITY % p SYSTEM \"" + secret.getFullPathName() + "\"> %p;]><R>&x;</R>" },
        { "any DOCTYPE, even one declaring nothing", "<!DOCTYPE R><R/>" },
        { "invalid UTF-8", rawText ("<R a=\"\xc3\x28\"/>"), false },
        { "truncated writer output", written.substring (0, written.length() / 2) },
        { "truncated reference", written.upToLastOccurrenceOf ("&amp", true, false) },
        { "reference without ';' reaching past the quote", "<R a=\"&x\"><b c=\"1;\"/></R>" },
        { "numeric reference too long", "<R a=\"&#x123456789;\"/>" },
        { "close tag before any open one", "</R><R/>" },
        { "unterminated comment", "<R><!-- x </R>" },
        { "unterminated CDATA", "<R><![CDATA[ x </R>" },
        { "unquoted attribute", "<R a=1/>" },
        { "attribute name starting with a digit", "<R 5a=\"1\"/>" },
        { "tag name starting with '-'", "<R><-b/></R>" },
        { "no root", "just text" },
        // Found by fuzzing: the framework's parser loops forever on these.
        { "processing instruction between text", "<R>a<?pi x?>b</R>" },
        { "fuzzed ui.xml", "<?xml version=\"1.0\"?>\r\n<DOV_UI>\r\n_*R<?x versioencoding=\"UTF-8\"?>R" },
        { "empty", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ozm::parseXmlSafely (c.text), nullptr);
        // The envelope's magic and length match the text, so a refusal here comes from the text
        // itself, except in the empty case, where the length is zero.
        EXPECT_EQ (parseEnvelope (envelope (c.text)), nullptr);

        const auto file = temp["hostile.xml"];
        ASSERT_TRUE (writeBytes (file, c.text));
        if (c.refusedAsFile)
        {
            EXPECT_EQ (ozm::parseXmlFileSafely (file), nullptr);
        }
    }
}

TEST (SafeXml, LegitimateInputParsesExactlyAsTheFrameworkParsesIt)
{
    testutil::TempDir temp;
    const auto sample = writerSample();

    const juce::String cases[] = {
        sample->toString(), // declaration, CR LF, indentation
        sample->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved by hand <R><R> -->\r\n"
        "<R a=\"1\"><!-- <b><b><b> --><S/></R>\r\n<!-- trailer -->\r\n",
        "<R><![CDATA[<a><b>& not a reference &a;]]></R>",
        "<R a='say \"hi\"' b='&apos;'/>",
        "<R a=\"&amp;&#x41;&#65;&lt;&gt;&quot;&apos;\">&amp; &#x41;&#X1F941;</R>",
        "<?xml version=\"1.0\"?><?app option?><R/>",
        "<R  a = \"1\"\r\n\tb='2' ></R >",
        nested (32),
        juce::String (juce::CharPointer_UTF8 ("<R a=\"Caf\xc3\xa9 \xf0\x9f\xa5\x81\">Gr\xc3\xbc\xc3\x9f" "e</R>")),
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.substring (0, 60).toStdString());
        const auto expected = juce::parseXML (text);
        ASSERT_NE (expected, nullptr);

        // Both trees must exist before they are compared, or two nulls could pass for agreement.
        // The false argument makes the order of attributes count too.
        const auto check = [] (std::unique_ptr<juce::XmlElement> got, const juce::XmlElement* wanted, const char* route)
        {
            ASSERT_NE (wanted, nullptr) << route;
            ASSERT_NE (got, nullptr) << route;
            EXPECT_TRUE (got->isEquivalentTo (wanted, false)) << route;
        };

        check (ozm::parseXmlSafely (text), expected.get(), "text");
        check (parseEnvelope (envelope (text)), expected.get(), "state envelope");

        // Files decode as the framework decodes them (which splits UTF-16 surrogate pairs).
        const auto file = temp["legit.xml"];
        ASSERT_TRUE (writeBytes (file, text));
        check (ozm::parseXmlFileSafely (file), juce::parseXML (file).get(), "UTF-8 file");

        // The three bytes are the UTF-8 byte order mark. The false arguments keep appendText from
        // writing UTF-16 or a mark of its own, and the null line ending leaves CR and LF as they
        // are.
        ASSERT_TRUE (file.replaceWithData ("\xef\xbb\xbf", 3) && file.appendText (text, false, false, nullptr));
        check (ozm::parseXmlFileSafely (file), juce::parseXML (file).get(), "UTF-8 file with BOM");

        ASSERT_TRUE (file.replaceWithText (text, true, true, nullptr));
        check (ozm::parseXmlFileSafely (file), juce::parseXML (file).get(), "UTF-16 file with BOM");
    }

    // The writer's own files, byte for byte.
    const auto file = temp["written.xml"];
    ASSERT_TRUE (sample->writeTo (file));
    const auto read = ozm::parseXmlFileSafely (file);
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (sample.get(), false));
}

TEST (SafeXml, FilesAreReadOnlyWhenPresentRegularAndWithinTheSizeLimit)
{
    testutil::TempDir temp;
    const auto file = temp["limit.xml"];
    const juce::String text = "<R a=\"1\"/>";
    ASSERT_TRUE (writeBytes (file, text));
    const auto size = file.getSize();

    // The limit is inclusive: the text is 10 bytes long, so a limit of 10 reads it and a limit of
    // 9 refuses it.
    EXPECT_NE (ozm::parseXmlFileSafely (file, ozm::defaultMaxXmlDepth, size), nullptr);
    EXPECT_EQ (ozm::parseXmlFileSafely (file, ozm::defaultMaxXmlDepth, size - 1), nullptr);
    EXPECT_EQ (ozm::parseXmlFileSafely (temp["missing.xml"]), nullptr);

    const auto folder = temp["folder.xml"];
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_EQ (ozm::parseXmlFileSafely (folder), nullptr);

    // The default limit leaves room for settings files far larger than real ones.
    const auto big = temp["big.xml"];
    ASSERT_TRUE (writeBytes (big, "<R>" + repeat ("<Favorite id=\"Some Folder/Some Kick 01.wav\"/>\r\n", 50000) + "</R>"));
    // Each repeated line is 47 bytes, so the file comes to about 2.35 MB. If the default limit
    // were lowered below that, the test would stop here with the cause in plain sight.
    ASSERT_LT (big.getSize(), ozm::defaultMaxXmlFileBytes);
    const auto xml = ozm::parseXmlFileSafely (big);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 50000);
}

TEST (SafeXml, StateEnvelopeIsUnwrappedAsTheFrameworkUnwrapsIt)
{
    juce::MemoryBlock valid;
    juce::AudioProcessor::copyXmlToBinary (*writerSample(), valid);
    // The header takes 8 bytes, so the text starts at offset 8; the 9 taken from the total is that
    // header plus the terminating zero.
    const auto* text = static_cast<const char*> (valid.getData()) + 8;
    const auto textBytes = valid.getSize() - 9; // without the terminating zero

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool parses;
    };

    // 0x7fffffff is the largest positive int and is cut down to the bytes present, while
    // 0x80000000 turns negative as an int and is refused. Half the length ends inside the
    // document. Nine bytes is the smallest block that holds any text after the header, here a
    // single character.
    const Case cases[] = {
        { "as written", valid, true },
        { "length past the end, clamped", envelope (text, textBytes + 1, 0x7fffffff), true },
        { "no terminating zero", envelope (text, textBytes, (juce::uint32) textBytes), true },
        { "length cutting the text short", envelope (text, textBytes + 1, (juce::uint32) textBytes / 2), false },
        { "header only", juce::MemoryBlock (valid.getData(), 8), false },
        { "nine bytes", envelope ("<", 1, 1), false },
        { "wrong magic", envelope (text, textBytes + 1, (juce::uint32) textBytes, magic ^ 1), false },
        { "big-endian magic", envelope (text, textBytes + 1, (juce::uint32) textBytes, juce::ByteOrder::swap (magic)), false },
        { "zero length", envelope (text, textBytes + 1, 0), false },
        { "length above 2^31 - 1", envelope (text, textBytes + 1, 0x80000000u), false },
        { "empty", juce::MemoryBlock(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ours = parseEnvelope (c.data);
        const auto framework = juce::AudioProcessor::getXmlFromBinary (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (ours != nullptr, c.parses);
        // JUCE is held to the same table, so a wrong expectation or a change in its rules shows up
        // here.
        EXPECT_EQ (framework != nullptr, c.parses);
        if (ours != nullptr && framework != nullptr)
        {
            EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false));
        }
    }

    EXPECT_EQ (ozm::parseXmlFromBinarySafely (nullptr, 100), nullptr);
}

//==============================================================================
namespace
{
// The processor takes UI settings from this shared file when constructed. An old file would change
// the starting values, and hostile content must not be left behind for other tests.
struct SafeXmlProcessorTest : ::testing::Test
{
    void SetUp() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }
    void TearDown() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }

    /** The same content, harmless or with a bomb inside that the parser would choke on. */
    static juce::StringArray variants (const juce::String& open, const juce::String& inside, const juce::String& close)
    {
        // The order matters to callers, which treat index 0 as the harmless one. Index 1 adds a
        // self-referencing entity and index 2 a chain of 100000 nested elements, both just before
        // the closing tag.
        return { open + inside + close,
                 "<!DOCTYPE R [<!ENTITY a \"x&a;\">]>" + open + inside + "&a;" + close,
                 open + inside + nested (100000) + close };
    }
};
} // namespace

TEST_F (SafeXmlProcessorTest, HostileStateFromTheHostChangesNothing)
{
    const auto states = variants ("<PARAMETERS uiDarkMode=\"0\">", "<PARAM id=\"punchAmount\" value=\"0.9\"/>", "</PARAMETERS>");

    for (int i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE (i);
        DovAudioProcessor p;
        auto* punch = p.apvts.getParameter (ozm::ParamIDs::punchAmount);
        // Both values start away from those in the state, 0.4 against 0.9 and dark against light,
        // so applying either part would be noticed.
        punch->setValueNotifyingHost (punch->convertTo0to1 (0.4f));
        p.uiDarkMode = true;

        const auto mb = envelope (states[i]);
        p.setStateInformation (mb.getData(), (int) mb.getSize());

        const bool harmless = i == 0;
        EXPECT_FLOAT_EQ (p.getRawParam (ozm::ParamIDs::punchAmount), harmless ? 0.9f : 0.4f);
        EXPECT_EQ (p.uiDarkMode, ! harmless);
    }
}

TEST_F (SafeXmlProcessorTest, HostileUiFileFallsBackToDefaultsAndIsReplaced)
{
    const auto f = DovAudioProcessor::getUiPrefsFile();
    ASSERT_TRUE (f.getParentDirectory().createDirectory());
    // Neither value is the default, which is 1.0 for the scale and true for the tooltips, so
    // reading the file and refusing it give different results.
    const auto files = variants ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DOV_UI uiScale=\"0.75\" showTooltips=\"0\">",
                                 "", "</DOV_UI>\r\n");

    for (int i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_TRUE (writeBytes (f, files[i]));

        const bool harmless = i == 0;
        DovAudioProcessor p;
        EXPECT_EQ (p.uiScale, harmless ? 0.75f : 1.0f);
        EXPECT_EQ (p.showTooltips, ! harmless);

        // Saving one setting rewrites the file. Settings from a readable file are kept, so uiScale
        // survives there, and in each case the result must parse again.
        p.saveGlobalUiPref ("uiDarkMode", true);
        const auto xml = ozm::parseXmlFileSafely (f);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "DOV_UI");
        EXPECT_EQ (xml->getStringAttribute ("uiDarkMode"), "1");
        EXPECT_EQ (xml->hasAttribute ("uiScale"), harmless) << "a refused file is replaced, not merged";
    }
}

TEST (SafeXmlKeyCache, HostileOldKeyCacheIsNotImportedAndLeftAlone)
{
    testutil::TempDir temp;
    const auto kick = temp["kick.wav"];
    ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (44100.0, 0.5, 150.0, 50.0), 44100.0));
    const auto database = temp["machine"].getChildFile (ozm::AnalysisStore::fileName);
    const auto legacy = temp["machine"].getChildFile (ozm::AnalysisService::legacyFileName);

    // A result no detector would give, so a hit can only come from the file.
    juce::XmlElement entry ("KEY");
    // Path, size and modification time are the kick's real ones, so the entry describes the file
    // as it stands. The pitch is consistent: 69 + 12 log2 (82.5 / 440) is 40.02, which is note 40.
    entry.setAttribute ("path", kick.getFullPathName());
    entry.setAttribute ("size", (double) kick.getSize());
    entry.setAttribute ("modified", (double) kick.getLastModificationTime().toMilliseconds());
    entry.setAttribute ("valid", 1);
    entry.setAttribute ("hz", 82.5);
    entry.setAttribute ("note", 40);

    const auto files = SafeXmlProcessorTest::variants ("<DOVKeyCache>",
                                                       entry.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                                                       "</DOVKeyCache>");
    for (int i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (i);
        // The database lives in this folder too, and a key stored in one round could answer the
        // lookups of the next. The cache is local to the loop body, so it is destroyed before the
        // folder is deleted.
        temp["machine"].deleteRecursively();
        ASSERT_TRUE (temp["machine"].createDirectory());
        ASSERT_TRUE (writeBytes (legacy, files[i]));
        const bool harmless = i == 0;

        ozm::AnalysisService cache (database);

        // The first miss starts the workers, which import (or refuse) the old file first.
        ozm::KeyResult r;
        EXPECT_FALSE (cache.lookup (kick, r));
        // Each turn runs the message loop for 10 ms, so the wait ends after about ten seconds even
        // if no key arrives, and the assertion below then fails.
        for (int waited = 0; ! cache.lookup (kick, r) && waited < 10000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ASSERT_TRUE (cache.lookup (kick, r));
        EXPECT_EQ (r.note == 40, harmless);

        juce::MemoryBlock after;
        ASSERT_TRUE (legacy.loadFileAsData (after));
        EXPECT_EQ (after, juce::MemoryBlock (files[i].toRawUTF8(), files[i].getNumBytesAsUTF8())) << "left as it was";
    }
}
