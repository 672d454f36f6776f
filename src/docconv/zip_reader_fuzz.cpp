// libFuzzer target: the ZIP reader and the readers built on it (DOCX text, result archives).
#include "docconv/document_text.hpp"
#include "docconv/result_extract.hpp"
#include "docconv/zip_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Accepts any bytes, treating them first as a plain archive and then as input to both higher-level
// readers.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    // Caps below the defaults of 64 and 256 MiB keep one input from using much memory.
    auto archive = caldora::ZipArchive::open(bytes, { .max_entry_bytes = 8u << 20, .max_total_bytes = 32u << 20 });
    if (archive.ok()) {
        for (std::size_t i = 0; i < archive->size(); ++i) {
            auto entry = archive->read(i);
            // A successful read must match the declared size; the trap turns a mismatch into a
            // crash the fuzzer records.
            if (entry.ok() && entry->size() != archive->entry(i).uncompressed_size)
                __builtin_trap();
        }
    }
    (void)caldora::extract_docx_text_from_mem(bytes);
    (void)caldora::extract_markdown_from_zip(bytes, true);
    return 0;
}
