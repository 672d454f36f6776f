/*
 * Extracts plain text from DOCX and PDF bytes held in memory. For DOCX, one ZIP entry is unpacked,
 * checked as UTF-8 and parsed into a raw XML tree, which is walked with an explicit stack while
 * text, tabs and line breaks are appended; entities are decoded only in text that is kept. For
 * PDF, Poppler supplies the text of each page and the pages are joined with line breaks. A
 * reported failure carries a message and no partial text.
 */
#include "docconv/document_text.hpp"

#include "common/unicode_text.hpp"

#include "common/text.hpp"
#include "docconv/zip_reader.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <pugixml.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace caldora {
namespace {

// The suffix accepts any namespace prefix, so "x:p" counts as a paragraph for ":p". Its colon
// keeps "w:tab" from matching ":t".
bool name_is(std::string_view name, std::string_view exact, std::string_view suffix)
{
    return name == exact || name.ends_with(suffix);
}

// The five predefined entities and character references; anything else is an error, as a
// strict XML reader reports it.
Result<std::string> unescape_xml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t const amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        // The search runs to the end of the text, so a bare ampersand can pair with a later
        // semicolon: "a & b; c" yields the name " b" and is rejected as unrecognized.
        std::size_t const semi = text.find(';', amp);
        if (semi == std::string_view::npos)
            return fail("unterminated entity reference at byte " + std::to_string(amp));
        std::string_view const name = text.substr(amp + 1, semi - amp - 1);
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "apos") {
            out += '\'';
        } else if (name == "quot") {
            out += '"';
        } else if (name.size() > 1 && name[0] == '#') {
            // Only a lower-case x marks hexadecimal; in "&#X41;" the X is taken as a digit and
            // refused.
            bool const hex = name[1] == 'x';
            std::string_view const digits = name.substr(hex ? 2 : 1);
            // Eight digits give at most FFFFFFFF in hexadecimal or 99,999,999 in decimal, so the
            // sum below cannot overflow 32 bits.
            if (digits.empty() || digits.size() > 8)
                return fail("invalid character reference &" + std::string(name) + ";");
            std::uint32_t cp = 0;
            for (char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    return fail("invalid character reference &" + std::string(name) + ";");
                // For "&#x41;" this goes 4, then 4 * 16 + 1 = 65, the letter A.
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            }
            // Zero, values beyond Unicode's last code point and surrogates are refused before
            // anything is encoded.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return fail("invalid character reference &" + std::string(name) + ";");
            unicode::append_utf8(out, cp);
        } else {
            return fail("unrecognized entity &" + std::string(name) + ";");
        }
        // Decoded text is not scanned again, so "&amp;lt;" comes out as "&lt;".
        pos = semi + 1;
    }
    return out;
}

void silence_poppler(std::string const&, void*) { }

// Whether a childless element was written "<x/>" (an empty element) rather than "<x></x>" (a
// start and an end): pugixml keeps both alike, the source text tells them apart.
bool written_self_closing(pugi::xml_node node, std::string_view source)
{
    // An offset into the parsed buffer, so source must be the same bytes that were parsed.
    std::ptrdiff_t const offset = node.offset_debug();
    if (offset < 0 || static_cast<std::size_t>(offset) >= source.size())
        return true;
    // Holds the open quote character, so that a ">" inside an attribute value is not taken for the
    // end of the tag.
    char quote = 0;
    for (std::size_t i = static_cast<std::size_t>(offset); i < source.size(); ++i) {
        char const c = source[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i > 0 && source[i - 1] == '/';
        }
    }
    return true;
}

} // namespace

Result<std::string> extract_docx_text_from_mem(std::string_view bytes)
{
    auto archive = ZipArchive::open(bytes);
    if (!archive.ok())
        return fail("解析 DOCX 失败: " + archive.error());
    auto const index = archive->find("word/document.xml");
    if (!index)
        return fail("解析 DOCX 失败: 缺少 word/document.xml");
    auto opened = archive->open_entry(*index);
    if (!opened.ok())
        return fail("解析 DOCX 失败: 缺少 word/document.xml");
    auto xml = archive->read(opened.value());
    if (!xml.ok())
        return fail("读取 DOCX 内容失败: " + xml.error());
    if (!utf8_valid(xml.value()))
        return fail("读取 DOCX 内容失败: stream did not contain valid UTF-8");

    // Raw text (no entity or line-end processing, whitespace-only text kept); CDATA, comments,
    // declarations and processing instructions are left out of the tree.
    pugi::xml_document doc;
    // load_buffer parses a copy, so the unpacked text stays unchanged for written_self_closing to
    // look at later.
    auto const parsed = doc.load_buffer(xml->data(), xml->size(), pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed)
        return fail("解析 DOCX XML 失败: " + std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));

    std::string out;
    // True between the start and end of a text element. Text elsewhere, such as indentation
    // between tags, is dropped without being decoded, so a bad entity there causes no failure.
    bool text_mode = false;
    // Document order without recursion: an element is entered, its children walked, then left.
    struct Step {
        pugi::xml_node node;
        bool leaving;
    };
    std::vector<Step> stack;
    // Pushed from last to first, so that the first child is popped first.
    for (auto child = doc.last_child(); child; child = child.previous_sibling())
        stack.push_back({ child, false });
    while (!stack.empty()) {
        Step const step = stack.back();
        stack.pop_back();
        pugi::xml_node const node = step.node;
        if (node.type() == pugi::node_pcdata) {
            if (text_mode) {
                auto text = unescape_xml(node.value());
                if (!text.ok())
                    return fail("解析 DOCX 文本失败: " + text.error());
                out += text.value();
            }
            continue;
        }
        if (node.type() != pugi::node_element)
            continue;
        std::string_view const name = node.name();
        if (step.leaving) {
            if (name_is(name, "w:t", ":t"))
                text_mode = false;
            else if (name_is(name, "w:p", ":p"))
                out += '\n';
            continue;
        }
        // A self-closing element is never entered or left: "<w:p/>" adds no line break, while
        // "<w:p></w:p>" adds one. Tabs and breaks count only in the self-closing form.
        if (!node.first_child() && written_self_closing(node, xml.value())) {
            if (name_is(name, "w:tab", ":tab"))
                out += '\t';
            else if (name_is(name, "w:br", ":br"))
                out += '\n';
            continue;
        }
        if (name_is(name, "w:t", ":t"))
            text_mode = true;
        // Pushed before the children, so it is popped after all of them. For "<w:p><w:t>docx
        // body</w:t></w:p>" the text is added first and leaving the paragraph then adds the line
        // break.
        stack.push_back({ node, true }); // an element written with a start and an end tag
        for (auto child = node.last_child(); child; child = child.previous_sibling())
            stack.push_back({ child, false });
    }
    return out;
}

Result<std::string> extract_pdf_text_from_mem(std::string_view bytes)
{
    static std::once_flag quiet;
    // The error function is set for the whole process, so it is installed once, even when several
    // threads extract at the same time.
    std::call_once(quiet, [] { poppler::set_debug_error_function(silence_poppler, nullptr); });
    // Poppler takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return fail("解析 PDF 失败: file is too large");
    // Poppler does not copy the data, so bytes must stay valid for as long as doc exists.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc)
        return fail("解析 PDF 失败: not a readable PDF document");
    if (doc->is_locked())
        return fail("解析 PDF 失败: the document is encrypted");
    std::string out;
    int const pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        auto const utf8 = page->text().to_utf8();
        // Placed before each page but the first, so a one-page document gets no added line break.
        // A page that could not be created is skipped together with its separator.
        if (i > 0)
            out += '\n';
        out.append(utf8.begin(), utf8.end());
    }
    return out;
}

} // namespace caldora
