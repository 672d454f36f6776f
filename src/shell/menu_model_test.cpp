/*
 * Pins the menu tree down as data, without opening a window: the order of the top-level submenus,
 * the ids, labels and shortcuts of own items, the theme list, and the place of the share submenu.
 * All tests read the one shared tree, either directly by index or through own_menu_items().
 * Adding, moving or renaming an entry therefore usually means updating the expectations here.
 */
#include "shell/menu_model.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace caldora;

namespace {

TEST(MenuModel, TopLevelOrder)
{
    std::vector<std::string> titles;
    for (auto const& top : application_menu())
        titles.push_back(top.label);
    EXPECT_EQ(titles, (std::vector<std::string> { "Caldora", "文件", "编辑", "格式", "主题", "窗口", "帮助" }));
}

// Checks the total and the uniqueness of ids over all own items, then a sample of them in detail,
// with the GTK form of each shortcut.
TEST(MenuModel, OwnItemsIdsLabelsAccelerators)
{
    auto items = own_menu_items();
    // 1 in the application menu, 6 in file (one inside the share submenu), 1 in edit, 21 in
    // format, 20 themes, 4 in window and 5 in help.
    EXPECT_EQ(items.size(), 58u);
    std::set<std::string> ids;
    // insert() reports false in its second member when the id is already in the set.
    for (auto const* item : items)
        EXPECT_TRUE(ids.insert(item->id).second) << "duplicate id " << item->id;

    struct Case {
        char const* id;
        char const* label;
        char const* accelerator;
        char const* gtk;
    } const cases[] = {
        { "preferences", "偏好设置...", "CmdOrCtrl+,", "<Control>comma" },
        { "file_new", "新建", "CmdOrCtrl+N", "<Control>n" },
        { "file_save_as", "另存为...", "CmdOrCtrl+Shift+S", "<Control><Shift>s" },
        { "file_share_system", "系统共享...", "", "" },
        { "file_export_pdf", "导出为 PDF...", "CmdOrCtrl+Shift+E", "<Control><Shift>e" },
        { "edit_copy_html", "复制为微信格式", "CmdOrCtrl+Shift+C", "<Control><Shift>c" },
        { "format_heading_1", "一级标题", "CmdOrCtrl+1", "<Control>1" },
        { "format_bold", "加粗", "CmdOrCtrl+B", "<Control>b" },
        { "format_strikethrough", "删除线", "Ctrl+Alt+X", "<Control><Alt>x" },
        { "format_code", "行内代码", "CmdOrCtrl+E", "<Control>e" },
        { "format_inline_math", "行内公式", "Ctrl+M", "<Control>m" },
        { "format_image", "插入图片", "Ctrl+Alt+I", "<Control><Alt>i" },
        { "window_fullscreen_tile", "全屏幕平铺", "", "" },
        { "help_fund", "赞助", "", "" },
    };
    for (auto const& c : cases) {
        auto it = std::find_if(items.begin(), items.end(), [&](auto const* i) { return i->id == c.id; });
        // Has to be an ASSERT: it ends the test before the lines below dereference the end
        // iterator.
        ASSERT_NE(it, items.end()) << c.id;
        EXPECT_EQ((*it)->label, c.label);
        EXPECT_EQ((*it)->accelerator, c.accelerator);
        EXPECT_EQ(gtk_accelerator((*it)->accelerator), c.gtk);
    }
}

TEST(MenuModel, ThemeItemsInOrder)
{
    auto const& theme = application_menu()[4];
    std::vector<std::string> ids;
    for (auto const& item : theme.items) {
        EXPECT_EQ(item.kind, MenuKind::Own);
        EXPECT_TRUE(item.accelerator.empty());
        ids.push_back(item.id);
    }
    std::vector<std::string> const expected = { "theme_w001", "theme_w002", "theme_w003", "theme_w004", "theme_w005",
        "theme_w006", "theme_w007", "theme_w009", "theme_w010", "theme_w011", "theme_w012", "theme_w013", "theme_w014",
        "theme_w016", "theme_w017", "theme_w018", "theme_w019", "theme_w020", "theme_w022", "theme_w023" };
    EXPECT_EQ(ids, expected);
    // Index 7 holds w009, since w008 doesn't exist; index 19 is the last of the 20 themes.
    EXPECT_EQ(theme.items[7].label, "黑玫瑰");
    EXPECT_EQ(theme.items[19].label, "樱花");
}

// Counts separators while walking the file menu, so the count seen at the submenu tells its
// position.
TEST(MenuModel, ShareSubmenuSitsBetweenSecondAndThirdSeparator)
{
    auto const& file = application_menu()[1].items;
    int separators = 0;
    for (auto const& entry : file) {
        if (entry.kind == MenuKind::Separator)
            ++separators;
        if (entry.kind == MenuKind::Submenu) {
            EXPECT_EQ(separators, 2);
            EXPECT_EQ(entry.label, "共享");
            // Stops the test unless there is exactly one item, so that the index below is valid.
            ASSERT_EQ(entry.items.size(), 1u);
            EXPECT_EQ(entry.items[0].id, "file_share_system");
        }
    }
    EXPECT_EQ(separators, 3);
}

} // namespace
