#include "shell/gtk/shell.hpp"
namespace caldora {
void register_dialog_service(Shell&) { }
void register_opener_service(Shell&) { }
void register_clipboard_service(Shell&) { }
void register_notification_service(Shell&) { }
void register_updater_service(Shell&) { }
void register_autostart_service(Shell&) { }
void register_menu_tray_services(Shell&) { }
void register_image_service(Shell&) { }
}
