#include "library/SafeXml.h"

#include "library/AudioFileOpener.h"

#include <cstring>
#include <limits>

namespace ozm
{
namespace
{
// The check walks the text the way the framework's parser will and refuses whatever the parser
// would read differently from how it is written: a reference it would expand from a DOCTYPE,
// scan past a quote or '>' for, or a tag it would open without the check counting it.

bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

// The framework's parser takes any name, but a name must not start with a digit, '-' or '.':
// such a document is not well-formed, and the framework asserts on it.
bool isNameStart (char c)
{
    return isNameChar (c) && ! (c >= '0' && c <= '9') && c != '-' && c != '.';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipSpace (const char*& p)
{
    while (isSpace (*p))
        ++p;
}

// p is at '&'; moves past the reference's ';'. Digit limits are the parser's own.
bool skipEntity (const char*& p)
{
    const char* q = p + 1;
    int digits = 0;

    if (*q == '#')
    {
        ++q;
        const bool hex = (*q == 'x' || *q == 'X');
        if (hex)
            ++q;
        while (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *q) >= 0
                   : (*q >= '0' && *q <= '9'))
        {
            ++q;
            ++digits;
        }
        if (digits == 0 || digits > (hex ? 8 : 12))
            return false;
    }
    else
    {
        while (isNameChar (*q))
        {
            ++q;
            ++digits;
        }
        if (digits == 0)
            return false;
    }

    if (*q != ';')
        return false;
    p = q + 1;
    return true;
}

// p is at the opening text; moves past the next occurrence of `close`.
bool skipPast (const char*& p, size_t openLength, const char* close)
{
    const char* end = std::strstr (p + openLength, close);
    if (end == nullptr)
        return false;
    p = end + std::strlen (close);
    return true;
}

// p is just after the '<' of a start tag; moves past its '>' or "/>".
bool skipStartTag (const char*& p, int& depth, int maxDepth)
{
    if (! isNameStart (*p))
        return false; // also refuses "<!DOCTYPE" and any other declaration

    while (isNameChar (*p))
        ++p;

    for (;;)
    {
        skipSpace (p);
        if (p[0] == '/' && p[1] == '>')
        {
            p += 2;
            return true;
        }
        if (*p == '>')
        {
            ++p;
            return ++depth <= maxDepth;
        }

        if (! isNameStart (*p))
            return false;
        while (isNameChar (*p))
            ++p;
        skipSpace (p);
        if (*p++ != '=')
            return false;
        skipSpace (p);

        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;
        while (*p != quote)
        {
            if (*p == 0)
                return false;
            if (*p != '&')
                ++p;
            else if (! skipEntity (p))
                return false;
        }
        ++p;
    }
}

// Inside an element, a processing instruction followed by text (past any white space, comments
// and further instructions) sends the framework's parser into an endless loop.
bool textFollows (const char* p)
{
    for (;;)
    {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;

        if (std::strncmp (p, "<!--", 4) == 0 || std::strncmp (p, "<?", 2) == 0)
        {
            const bool instruction = p[1] == '?';
            if (! skipPast (p, instruction ? 2 : 4, instruction ? "?>" : "-->"))
                return true; // unterminated: refuse
            continue;
        }

        return *p != '<' && *p != 0;
    }
}

// The decoded text's size is an int.
constexpr juce::int64 largestReadableFile = std::numeric_limits<int>::max() - 1;
} // namespace

bool isXmlSafeToParse (const juce::String& text, int maxDepth)
{
    const char* p = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (p, std::numeric_limits<int>::max()))
        return false;

    int depth = 0;
    while (*p != 0)
    {
        bool ok = true;
        if (*p == '&')
            ok = skipEntity (p);
        else if (*p != '<')
            ++p;
        else if (std::strncmp (p, "<!--", 4) == 0)
            ok = skipPast (p, 4, "-->");
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
            ok = skipPast (p, 9, "]]>");
        else if (p[1] == '?')
            ok = skipPast (p, 2, "?>") && (depth == 0 || ! textFollows (p));
        else if (p[1] == '/')
            ok = --depth >= 0 && skipPast (p, 2, ">");
        else
            ok = skipStartTag (++p, depth, maxDepth); // past the '<'

        if (! ok)
            return false;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text, int maxDepth)
{
    if (! isXmlSafeToParse (text, maxDepth))
        return nullptr;

    // From text, never from a file, so a reference can never make the parser open one.
    return juce::XmlDocument::parse (text);
}

std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file, int maxDepth, juce::int64 maxBytes)
{
    // Settings files are read only when they are regular files: a pipe would block the read.
    if (! isRegularFile (file))
        return nullptr;

    maxBytes = juce::jlimit ((juce::int64) 0, largestReadableFile, maxBytes);

    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxBytes)
        return nullptr;

    // Bounded even when the reported length is wrong (a file still growing, a device).
    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);
    if ((juce::int64) data.getSize() > maxBytes)
        return nullptr;

    // The same decoding as File::loadFileAsString.
    return parseXmlSafely (juce::String::createStringFromData (data.getData(), (int) data.getSize()), maxDepth);
}

std::unique_ptr<juce::XmlElement> parseXmlFromBinarySafely (const void* data, int sizeInBytes, int maxDepth)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    constexpr int headerBytes = 8;

    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return nullptr;

    // As the framework reads it: a length above 2^31 - 1 turns negative and counts as none.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (storedLength <= 0)
        return nullptr;

    const auto* text = static_cast<const char*> (data) + headerBytes;
    const auto length = juce::jmin (sizeInBytes - headerBytes, storedLength);

    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return nullptr;

    return parseXmlSafely (juce::String::fromUTF8 (text, length), maxDepth);
}
} // namespace ozm
