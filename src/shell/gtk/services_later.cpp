/*
 * Defines three service-registration functions with empty bodies, so calling them registers
 * nothing.
 */
#include "shell/gtk/shell.hpp"
namespace caldora {
void register_updater_service(Shell&) { }
void register_menu_tray_services(Shell&) { }
void register_image_service(Shell&) { }
}
