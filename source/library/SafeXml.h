#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ozm
{
/** Parsing of XML that comes from outside the program (settings files, host-supplied state).

    The framework's XML parser recurses once per nesting level and expands entities declared in
    a DOCTYPE recursively, so a few bytes of hostile or corrupt text can overflow the stack of the
    calling thread. Everything here checks the text first and gives nullptr for anything
    unreadable, refused or unparsable; everything the framework's own XML writer produces
    (declaration, CR LF, comments, CDATA, either quote, a byte-order mark, escaped characters)
    passes unchanged. */

/** Nesting our own files never come close to. */
constexpr int defaultMaxXmlDepth = 32;

/** Size above which a small settings file ("ui.xml", "favorites.xml") is refused unread. */
constexpr juce::int64 defaultMaxXmlFileBytes = 4 * 1024 * 1024;

/** True when the text is valid UTF-8, has no DOCTYPE or other "<!" declarations, only entity
    references the parser reads exactly as written, and no element nested deeper than maxDepth. */
bool isXmlSafeToParse (const juce::String& text, int maxDepth = defaultMaxXmlDepth);

/** The document element of the text, or nullptr when it is refused or does not parse. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text, int maxDepth = defaultMaxXmlDepth);

/** Reads the file (UTF-8 with or without BOM, UTF-16 with BOM, or Windows-1252, as
    File::loadFileAsString does) and parses it safely. nullptr when the file is missing, a folder,
    cannot be read, is larger than maxBytes, or is refused or unparsable. The parser never sees the
    file itself, so nothing in it can make it open other files. */
std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file,
                                                      int maxDepth = defaultMaxXmlDepth,
                                                      juce::int64 maxBytes = defaultMaxXmlFileBytes);

/** Unwraps the plug-in state envelope that AudioProcessor::copyXmlToBinary writes (the magic
    number 0x21324356, a text length, both 32-bit little-endian, then UTF-8 text) the way
    AudioProcessor::getXmlFromBinary does, and parses the text safely. nullptr for fewer than
    9 bytes, a wrong magic number, a length of zero (or above 2^31 - 1), or refused text. A length
    past the end of the data is clamped to the bytes present. */
std::unique_ptr<juce::XmlElement> parseXmlFromBinarySafely (const void* data, int sizeInBytes,
                                                            int maxDepth = defaultMaxXmlDepth);
} // namespace ozm
