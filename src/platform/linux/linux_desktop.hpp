#pragma once
// The desktop services on Linux: the freedesktop file manager and notification services over
// D-Bus, the shell's share menu and notification service, the terminal emulator the user chose,
// and the Secret Service.

#include "common/desktop.hpp"

namespace caldora {

class LinuxDesktop final : public Desktop {
public:
    explicit LinuxDesktop(DesktopShell& shell) : m_shell(shell) { }

    Result<void> reveal(std::string const& path, bool is_directory) override;
    // The shell's notification service, then the notification service over D-Bus directly, then
    // notify-send; the first channel that works wins.
    Result<void> notify(std::string const& title, std::string const& body) override;
    void share_text(std::string const& text) override;
    Result<void> open_terminal(std::string const& folder) override;
    Result<std::optional<std::string>> credential_get(std::string const& key) override;
    Result<std::map<std::string, std::string>> credential_get_all() override;
    Result<void> credential_set(std::string const& key, std::string const& value) override;
    Result<void> credential_delete(std::string const& key) override;

private:
    DesktopShell& m_shell;
};

} // namespace caldora
