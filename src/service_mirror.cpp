// A server's services mirrored in one rsync, through a local directory of links that gives
// each service's two sources the names they have on the server.
#include "service_mirror.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "directories.h"
#include "interrupts.h"
#include "remote.h"
#include "text.h"

namespace velmora::service_mirror {
namespace {

namespace fs = std::filesystem;

// A local directory holding NAME/template and NAME/config as links to each service's
// template and local config directory; removed when it goes out of scope, or by an interrupt.
class link_stage {
  public:
    link_stage() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-mirror.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
            hook_ = add_interrupt_hook([root = root_] {
                std::error_code ignored;
                fs::remove_all(root, ignored);
            });
        }
    }
    link_stage(const link_stage&) = delete;
    link_stage& operator=(const link_stage&) = delete;
    ~link_stage() {
        if (root_.empty()) {
            return;
        }
        remove_interrupt_hook(hook_);
        std::error_code ignored;
        // The links go, never what they point to.
        fs::remove_all(root_, ignored);
    }

    const std::string& root() const { return root_; }

    // Links NAME/template and NAME/config; false when that failed.
    bool add(const std::string& name, const std::string& template_dir,
             const std::string& config_dir) {
        std::error_code ec;
        const fs::path dir = fs::path(root_) / name;
        fs::create_directory(dir, ec);
        if (!ec) {
            fs::create_directory_symlink(fs::absolute(template_dir, ec), dir / "template", ec);
        }
        if (!ec) {
            fs::create_directory_symlink(fs::absolute(config_dir, ec), dir / "config", ec);
        }
        return !ec;
    }

  private:
    std::string root_;
    int hook_ = 0;
};

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// Bytes that rsync's filter rules read as wildcards or escapes, and the blank that ends a
// rule's modifiers.
bool holds_rule_syntax(const std::string& name) {
    return name.find_first_of("*?[]\\ ") != std::string::npos;
}

// Filter rules that let through each service's template/ and config/ and nothing else, so
// that what else is in a service's directory, or in the services directory, is neither
// touched nor deleted.
std::vector<std::string> only_service_trees(const std::vector<ServiceInfo>& services) {
    std::vector<std::string> rules;
    for (const ServiceInfo& service : services) {
        const std::string top = "/" + service.service_name;
        rules.insert(rules.end(), {"+ " + top + "/", "+ " + top + "/template/***",
                                   "+ " + top + "/config/***", "- " + top + "/*"});
    }
    rules.push_back("- /*");
    return rules;
}

// The remote test that each service's directory, template/ and config/ on the server is a
// directory or not there at all: rsync alone would replace a file or a link in the way, where
// the copies one by one stop and say so.
std::string only_directories_or_nothing(const server_env_manager& env,
                                        const std::vector<ServiceInfo>& services) {
    const std::string base = env.velmora_dir();
    std::string line = "for p in";
    for (const ServiceInfo& service : services) {
        const std::string& name = service.service_name;
        line += " " + shell_quote(remotepath::service(base, name)) + " " +
                shell_quote(remotepath::service_template(base, name)) + " " +
                shell_quote(remotepath::service_config(base, name));
    }
    return line +
           "; do test ! -L \"$p\" && { test -d \"$p\" || test ! -e \"$p\"; } || exit 1; done";
}

// Returns `said` without the lines in which rsync itself complains, leaving what ssh said.
std::string without_rsync_complaints(const std::string& said) {
    std::string kept;
    std::size_t start = 0;
    while (start < said.size()) {
        const std::size_t end = said.find('\n', start);
        const std::size_t next = end == std::string::npos ? said.size() : end + 1;
        const std::string line = said.substr(start, next - start);
        if (!line.starts_with("rsync: ") && !line.starts_with("rsync error: ")) {
            kept += line;
        }
        start = next;
    }
    return kept;
}

}  // namespace

bool mirrorable(const std::string& server, const ServiceInfo& service) {
    const std::string& name = service.service_name;
    return !name.empty() && !holds_rule_syntax(name) && !service.local_template_path.empty() &&
           is_directory(service.local_template_path) &&
           is_directory(localpath::service(server, name));
}

bool push(const server_env_manager& env, const std::vector<ServiceInfo>& services) {
    link_stage stage;
    if (stage.root().empty()) {
        return false;
    }
    remote::tree_push tree;
    tree.root = stage.root();
    tree.destination = remotepath::services(env.velmora_dir());
    tree.rules = only_service_trees(services);
    // The services directory may not be there yet; rsync makes only the last level itself.
    for (const ServiceInfo& service : services) {
        const std::string& name = service.service_name;
        if (!stage.add(name, service.local_template_path,
                       localpath::service(env.server_name(), name))) {
            return false;
        }
        tree.paths.push_back(name + "/template");
        tree.paths.push_back(name + "/config");
    }
    tree.prelude = makesafecmd("mkdir -p " + shell_quote(tree.destination) + " && " +
                               only_directories_or_nothing(env, services));
    std::string said;
    child_streams streams;
    streams.capture = &said;
    const int status = remote::rsync_push_tree(env.target(), tree, streams);
    if (status == 0) {
        std::cout << said;
    } else if (status == remote::kSshFailed) {
        // Not dialled again: the steps one by one say why it failed after what ssh said.
        std::cerr << without_rsync_complaints(said);
    }
    return status == 0;
}

}  // namespace velmora::service_mirror
