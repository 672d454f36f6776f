/*
 * Binds the document commands to the registry by name, each through a lambda that unpacks the
 * named arguments, calls the function that does the work and returns its answer as JSON.
 */
#include "docconv/commands.hpp"

#include "docconv/attachment_text.hpp"
#include "docconv/mineru_convert.hpp"

namespace caldora {

void register_docconv_commands(CommandRegistry& registry, EventSink& events)
{
    // The sink is captured by reference, so it must outlive every call made through this binding.
    registry.bind("mineru_convert_local_file_to_markdown", [&events](CommandArgs const& a) -> Result<json> {
        MineruConvertArgs args;
        args.file_path = a.string("filePath");
        args.token = a.opt_string("token");
        args.model_version = a.opt_string("modelVersion");
        args.inline_assets = a.opt_boolean("inlineAssets");
        args.is_ocr = a.opt_boolean("isOcr");
        args.enable_formula = a.opt_boolean("enableFormula");
        args.enable_table = a.opt_boolean("enableTable");
        args.language = a.opt_string("language");
        args.request_id = a.opt_string("requestId");
        return json(TRY(mineru_convert_local_file_to_markdown(args, events)));
    });
    // Needs no error path of its own: problems with the file are already inside the returned
    // record.
    registry.bind("attachment_extract_text", [](CommandArgs const& a) -> Result<json> {
        return attachment_extract_text(a.string("filePath"), a.opt_u64("maxChars"));
    });
}

} // namespace caldora
