#pragma once
// Text of documents held in memory: Word DOCX (the runs of word/document.xml) and PDF.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace caldora {

Result<std::string> extract_docx_text_from_mem(std::string_view bytes);
Result<std::string> extract_pdf_text_from_mem(std::string_view bytes);

} // namespace caldora
