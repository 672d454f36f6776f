// Process entry: builds the application context on a thread of its own (8 MiB stack), then hands
// the main thread to the desktop shell's event loop.
#include "shell/app_context.hpp"
#include "shell/gtk/shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct ContextJob {
    std::optional<caldora::Result<caldora::AppContext>> result;
};

void* build_context(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    job->result.emplace(caldora::build_app_context(caldora::app_assets()));
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // The only argument of our own: WebKitWebDriver starts the application with --automation.
    caldora::ShellOptions options;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);

    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, build_context, &job); rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return 101;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok()) {
        std::fprintf(stderr, "error while creating the generated application context: %s\n",
            job.result ? job.result->error().c_str() : "no context");
        return 101;
    }

    // Without a display the application cannot be built: a fatal start-up failure.
    int gtk_argc = static_cast<int>(args.size() - 1);
    char** gtk_argv = args.data();
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
        std::fprintf(stderr, "error while building the application: cannot open the display%s%s\n",
            std::getenv("DISPLAY") ? " " : "", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : " (DISPLAY is not set)");
        return 101;
    }

    // The shell lives until the process ends: late events from runtime threads may still reach it.
    auto* shell = new caldora::Shell(std::move(*job.result).value(), options);
    return shell->run(gtk_argc, gtk_argv);
}
