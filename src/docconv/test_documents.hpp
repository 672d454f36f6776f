/*
 * Builds document fixtures as in-memory strings. wrap_body puts body markup inside a complete
 * document.xml, and make_docx packs such a string with make_zip as the second of two archive
 * entries. make_pdf works on its own, writing numbered objects one after another and noting where
 * each begins for the table at the end. Neither path escapes its input, so callers pass
 * well-formed XML, and PDF text with parentheses and backslashes already escaped.
 */
#pragma once
// Small documents for tests: a DOCX around a given document.xml and a one-page PDF.

#include "docconv/test_zip_writer.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace caldora::test {

inline std::string make_docx(std::string const& document_xml, std::uint16_t method = 8)
{
    return make_zip({
        { "[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>", method },
        { "word/document.xml", document_xml, method },
    });
}

inline std::string wrap_body(std::string const& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body + "</w:body></w:document>";
}

// A valid one-page PDF showing text in Helvetica, with a correct cross-reference table.
inline std::string make_pdf(std::string const& text)
{
    std::string const stream = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at "N 0 obj". The first is 9, the
        // length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t const xref = pdf.size();
    // Entry 0 is the head of the free list, so five objects give a count of 6.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[32];
        // A cross-reference entry is exactly 20 bytes, counting the space before the newline,
        // because PDF readers find entries by multiplication.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace caldora::test
