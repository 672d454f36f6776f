/*
 * Builds the menu bar as one constant tree of entries and derives two things from it: a flat list
 * of the items that carry an id, and GTK's spelling of a shortcut. Small factories fill in the
 * entries, build() assembles the submenus, and application_menu() keeps the result until the
 * process ends. own_menu_items() hands out pointers into that same tree rather than copies.
 * Accelerators stay in their portable form in the tree; gtk_accelerator() translates one at a time
 * on request.
 */
#include "shell/menu_model.hpp"

#include "common/text.hpp"

#include <map>

namespace caldora {

namespace {

// The braces fill MenuEntry by position, here and in the factories below, so reordering its fields
// means changing all four.
MenuEntry own(std::string id, std::string label, std::string accel = {})
{
    return { MenuKind::Own, std::move(id), std::move(label), std::move(accel), BuiltInRole::None, {} };
}

// Leaves the id empty: a built-in entry is identified by its role, and own_menu_items() skips it.
MenuEntry builtin(BuiltInRole role, std::string label, std::string accel = {})
{
    return { MenuKind::BuiltIn, {}, std::move(label), std::move(accel), role, {} };
}

MenuEntry sep() { return { MenuKind::Separator, {}, {}, {}, BuiltInRole::None, {} }; }

MenuEntry sub(std::string label, std::vector<MenuEntry> items)
{
    return { MenuKind::Submenu, {}, std::move(label), {}, BuiltInRole::None, std::move(items) };
}

// Ids have to be unique across the whole tree, not just within one submenu, since own_menu_items()
// flattens all levels into one list.
std::vector<MenuEntry> build()
{
    // The application menu's services, hide, hide-others and show-all entries exist only on macOS.
    std::vector<MenuEntry> app_menu = {
        builtin(BuiltInRole::About, "关于 Caldora"),
        sep(),
        own("preferences", "偏好设置...", "CmdOrCtrl+,"),
        sep(),
        builtin(BuiltInRole::Quit, "退出 Caldora", "CmdOrCtrl+Q"),
    };
    std::vector<MenuEntry> file = {
        own("file_new", "新建", "CmdOrCtrl+N"),
        own("file_open", "打开...", "CmdOrCtrl+O"),
        sep(),
        own("file_save", "保存", "CmdOrCtrl+S"),
        own("file_save_as", "另存为...", "CmdOrCtrl+Shift+S"),
        sep(),
        sub("共享", { own("file_share_system", "系统共享...") }),
        sep(),
        own("file_export_pdf", "导出为 PDF...", "CmdOrCtrl+Shift+E"),
    };
    // The editing built-ins show the system's keys; the keys themselves reach the page directly.
    std::vector<MenuEntry> edit = {
        builtin(BuiltInRole::Undo, "撤销", "CmdOrCtrl+Z"),
        builtin(BuiltInRole::Redo, "重做", "CmdOrCtrl+Shift+Z"),
        sep(),
        builtin(BuiltInRole::Cut, "剪切", "CmdOrCtrl+X"),
        builtin(BuiltInRole::Copy, "复制", "CmdOrCtrl+C"),
        builtin(BuiltInRole::Paste, "粘贴", "CmdOrCtrl+V"),
        builtin(BuiltInRole::SelectAll, "全选", "CmdOrCtrl+A"),
        sep(),
        own("edit_copy_html", "复制为微信格式", "CmdOrCtrl+Shift+C"),
    };
    // CmdOrCtrl and Ctrl both become <Control>, so a key must be unique across the two spellings.
    // Ctrl+E, Ctrl+Shift+E (PDF export) and Ctrl+Alt+E are three separate shortcuts.
    std::vector<MenuEntry> format = {
        own("format_heading_1", "一级标题", "CmdOrCtrl+1"),
        own("format_heading_2", "二级标题", "CmdOrCtrl+2"),
        own("format_heading_3", "三级标题", "CmdOrCtrl+3"),
        own("format_heading_4", "四级标题", "CmdOrCtrl+4"),
        own("format_heading_5", "五级标题", "CmdOrCtrl+5"),
        own("format_heading_6", "六级标题", "CmdOrCtrl+6"),
        sep(),
        own("format_bold", "加粗", "CmdOrCtrl+B"),
        own("format_italic", "斜体", "CmdOrCtrl+I"),
        own("format_underline", "下划线", "CmdOrCtrl+U"),
        own("format_strikethrough", "删除线", "Ctrl+Alt+X"),
        own("format_code", "行内代码", "CmdOrCtrl+E"),
        own("format_inline_math", "行内公式", "Ctrl+M"),
        sep(),
        own("format_quote", "引用", "Ctrl+Alt+Q"),
        own("format_ordered_list", "有序列表", "Ctrl+Alt+O"),
        own("format_unordered_list", "无序列表", "Ctrl+Alt+U"),
        own("format_codeblock", "代码块", "Ctrl+Alt+E"),
        own("format_math_block", "公式块", "Ctrl+Alt+M"),
        own("format_hr", "分割线", "Ctrl+Alt+H"),
        sep(),
        own("format_link", "插入链接", "CmdOrCtrl+K"),
        own("format_table", "表格", "Ctrl+Alt+T"),
        own("format_image", "插入图片", "Ctrl+Alt+I"),
    };
    std::vector<MenuEntry> theme;
    // The numbering has gaps (no w008, w015 or w021), so an entry's position doesn't follow from
    // its number: w009 sits at index 7. Each id gets the "theme_" prefix, giving "theme_w001" for
    // the first.
    for (auto const& [id, label] : std::vector<std::pair<char const*, char const*>> {
             { "w001", "玉兰" }, { "w002", "牡丹" }, { "w003", "雏菊" }, { "w004", "向日葵" }, { "w005", "罂粟" },
             { "w006", "白百合" }, { "w007", "蓝鸢尾" }, { "w009", "黑玫瑰" }, { "w010", "铃兰" }, { "w011", "白茶" },
             { "w012", "绣球" }, { "w013", "梅花" }, { "w014", "勿忘我" }, { "w016", "海棠" }, { "w017", "黑郁金香" },
             { "w018", "金盏花" }, { "w019", "山茶" }, { "w020", "茉莉" }, { "w022", "月见草" }, { "w023", "樱花" } })
        theme.push_back(own(std::string("theme_") + id, label));
    // Minimise keeps no key: Ctrl+M belongs to the inline-formula item here.
    std::vector<MenuEntry> window = {
        builtin(BuiltInRole::Minimize, "最小化"),
        builtin(BuiltInRole::Zoom, "缩放"),
        own("window_fill", "填充"),
        own("window_center", "居中"),
        sep(),
        own("window_move_resize", "移动与调整大小"),
        own("window_fullscreen_tile", "全屏幕平铺"),
        sep(),
        builtin(BuiltInRole::CloseWindow, "关闭窗口", "CmdOrCtrl+W"),
    };
    // help_about is an own item with an id, unlike the About entry of the application menu, which
    // is a built-in role.
    std::vector<MenuEntry> help = {
        own("help_docs", "使用文档"),
        own("help_official_site", "官方网站"),
        own("help_feedback", "反馈"),
        sep(),
        own("help_about", "关于"),
        own("help_fund", "赞助"),
    };
    // The order here is the order of the menu bar, and the tests reach submenus by index (1 for
    // the file menu, 4 for the themes).
    return { sub("Caldora", app_menu), sub("文件", file), sub("编辑", edit), sub("格式", format), sub("主题", theme),
        sub("窗口", window), sub("帮助", help) };
}

// Walks depth first, so a submenu's items land where the submenu stands among its siblings. It
// stores addresses of the entries, so the tree passed in must outlive the list and must not be
// changed afterwards.
void collect(std::vector<MenuEntry> const& items, std::vector<MenuEntry const*>& out)
{
    for (auto const& item : items) {
        if (item.kind == MenuKind::Own)
            out.push_back(&item);
        else if (item.kind == MenuKind::Submenu)
            collect(item.items, out);
    }
}

} // namespace

std::vector<MenuEntry> const& application_menu()
{
    // Built on the first call and const from then on, which keeps the entry pointers from
    // own_menu_items() valid for later callers.
    static std::vector<MenuEntry> const menu = build();
    return menu;
}

std::vector<MenuEntry const*> own_menu_items()
{
    std::vector<MenuEntry const*> out;
    collect(application_menu(), out);
    return out;
}

// Splits at '+', treats the last part as the key and all parts before it as modifiers, and writes
// them in the order given: "Ctrl+Alt+X" gives "<Control><Alt>x". A plus key has to be written
// "plus", because the sign itself is the separator.
std::string gtk_accelerator(std::string const& accelerator)
{
    if (accelerator.empty())
        return {};
    // Keys of both tables are lower case because each part is lowered before the lookup. Plain
    // "cmd" maps to <Super>, while "cmdorctrl" maps to <Control>.
    static std::map<std::string, std::string> const modifiers = {
        { "cmdorctrl", "<Control>" }, { "commandorcontrol", "<Control>" }, { "ctrl", "<Control>" },
        { "control", "<Control>" }, { "alt", "<Alt>" }, { "option", "<Alt>" }, { "shift", "<Shift>" },
        { "super", "<Super>" }, { "cmd", "<Super>" }, { "command", "<Super>" },
    };
    static std::map<std::string, std::string> const keys = {
        { ",", "comma" }, { ".", "period" }, { "/", "slash" }, { ";", "semicolon" }, { "=", "equal" },
        { "-", "minus" }, { "plus", "plus" }, { "space", "space" }, { "enter", "Return" }, { "esc", "Escape" },
    };
    std::string out;
    auto const parts = split(accelerator, '+');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string const lower = to_lower_ascii(parts[i]);
        if (i + 1 < parts.size()) {
            auto it = modifiers.find(lower);
            // An unknown modifier adds nothing to the result and raises no error.
            out += it == modifiers.end() ? "" : it->second;
        } else if (auto it = keys.find(lower); it != keys.end()) {
            out += it->second;
        } else {
            // A single character is lowered ("S" becomes "s"); a longer name missing from the
            // table, such as "F5", keeps its spelling.
            out += lower.size() == 1 ? lower : parts[i];
        }
    }
    return out;
}

} // namespace caldora
