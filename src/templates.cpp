// Finding, listing and creating templates across the template roots.
#include "templates.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "config.h"
#include "directories.h"
#include "files.h"
#include "names.h"
#include "report.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// Template roots are searched in a fixed order, config directories first and the system root last,
// and that order decides which of two templates with the same name is used. Lookup by name probes
// one path per root and stops at the first hit, while listing walks the roots and keeps the first
// entry seen under a name. Creation writes below config directory 0: it checks that the name is
// free, copies the example tree, rewrites a line of the copied service.env and shows the readme.
const std::string kRule(60, '-');

// A long name is not cut; it runs straight into what follows.
std::string name_field(const std::string& name) {
    // Pads to 20 columns, so "web" gets 17 spaces. The size test also keeps the unsigned
    // subtraction from wrapping to a huge count for longer names.
    return name.size() >= 20 ? name : name + std::string(20 - name.size(), ' ');
}

bool has_template(const std::vector<template_info>& templates, const std::string& name) {
    for (const auto& info : templates) {
        if (info.template_name == name) {
            return true;
        }
    }
    return false;
}

// Appends the templates of one root not already held by an earlier root.
void scan_root(const std::string& root, std::vector<template_info>& templates) {
    for_each_subdirectory(root, [&](const fs::directory_entry& entry) {
        // The callback returns true on both paths, so the walk sees no difference between a
        // rejected name and an accepted one.
        if (!check_plain_name(entry, "template")) {
            return true;
        }
        const std::string name = entry.path().filename().string();
        // Roots arrive in lookup order, so a config directory's template keeps its path and a
        // system template of the same name is dropped.
        if (!has_template(templates, name)) {
            templates.push_back({name, entry.path().string()});
        }
        return true;
    });
}

// Copies the example template's tree into `target`, which exists and is empty.
void copy_example(const std::string& example, const std::string& target) {
    // The iterator yields a directory before its contents, so each parent has been made in the
    // target by the time its files are copied.
    for (const auto& entry : fs::recursive_directory_iterator(example)) {
        const std::string path = entry.path().string();
        // Cutting the length of `example` leaves the relative part with its leading slash: below
        // "/s/example-nginx", the entry "/s/example-nginx/example/service.env" leaves
        // "/example/service.env".
        const std::string destination = target + path.substr(example.size());
        if (entry.is_directory()) {
            fs::create_directory(destination);
        } else {
            // Without an overwrite option this fails on an existing file, which is why the target
            // has to start empty.
            fs::copy_file(entry.path(), destination);
        }
    }
}

void print_readme(const std::string& readme) {
    // A template without a readme is a normal case, and creation still goes on to report success.
    if (!fs::exists(readme)) {
        std::cout << "No README.txt file found in the template.\n";
        return;
    }
    std::cout << "\nREADME contents:\n" << kRule << "\n";
    std::ifstream in(readme);
    std::string line;
    while (std::getline(in, line)) {
        // getline drops the newline, so putting one back also ends a last line that had none, and
        // the closing rule starts on its own line.
        std::cout << line << "\n";
    }
    std::cout << kRule << "\n";
}

// Returns false after printing why when no template may be created under `name`.
bool can_create(const std::string& name) {
    // create_template writes below config directory 0, so this is checked before the name is
    // looked up.
    if (gConfig().get_local_config_directories().empty()) {
        print_no_config_directories();
        return false;
    }
    template_info existing;
    // The lookup covers the system root too, so a system template's name is refused even though
    // the new template would go elsewhere.
    if (get_template_info(name, existing)) {
        error("Template '", name, "' already exists at ", existing.local_template_path);
        return false;
    }
    return true;
}

}  // namespace

bool get_all_template_config_directories(std::vector<std::string>& dirs) {
    dirs.clear();
    for (int i = 0; i < localpath::num_config_directories(); ++i) {
        const std::string root = localpath::config_templates(i);
        if (root.empty()) {
            error("Templates directory not found: ", root);
            return false;
        }
        dirs.push_back(root);
    }
    // Added after the loop so that the system root comes behind the config directories; with none
    // of those it is the only root.
    dirs.push_back(localpath::system_templates());
    return true;
}

bool get_template_info(const std::string& template_name, template_info& info) {
    // A name that no directory entry can bear must not reach outside the roots ("..", "a/b").
    if (template_name.empty() || is_plain_name(template_name)) {
        std::vector<std::string> roots;
        get_all_template_config_directories(roots);
        for (const auto& root : roots) {
            const std::string path = root + "/" + template_name;
            // A link that loops names no template, as a dangling one does.
            if (names_something(path)) {
                // `info` is assigned only on a hit, so a caller's struct is unchanged when the
                // lookup returns false.
                info = {template_name, path};
                return true;
            }
        }
    }
    warning_on_stdout("Template '", template_name, "' not found");
    return false;
}

bool template_command_exists(const std::string& template_name, const std::string& command) {
    template_info info;
    if (!get_template_info(template_name, info)) {
        return false;
    }
    // Only presence is tested, not whether the script can be run.
    return names_something(info.local_template_path + "/" + command + ".sh");
}

bool get_templates(std::vector<template_info>& templates) {
    // scan_root takes a name already in the list as found in an earlier root, so leftovers from a
    // previous call would hide current entries.
    templates.clear();
    std::vector<std::string> roots;
    get_all_template_config_directories(roots);
    for (const auto& root : roots) {
        if (names_something(root)) {
            scan_root(root, templates);
        }
    }
    return true;
}

bool list_templates() {
    // Listing cannot fail: a root that is missing lists no templates.
    std::vector<template_info> templates;
    get_templates(templates);
    if (templates.empty()) {
        std::cout << "No templates found.\n";
        return true;
    }
    // The heading goes through the same padding as the rows, which lines "Path" up with the paths
    // of names shorter than 20 characters.
    std::cout << "Available templates:\n" << name_field("Name") << "Path\n" << kRule << "\n";
    for (const auto& info : templates) {
        std::cout << name_field(info.template_name) << info.local_template_path << "\n";
    }
    return true;
}

bool create_template(const std::string& template_name) {
    if (!can_create(template_name)) {
        return false;
    }
    const std::string target = localpath::config_templates(0) + "/" + template_name;
    // Makes missing parents as well, and has to come before copy_example, which creates only what
    // lies below the target.
    fs::create_directories(target);
    const std::string example = localpath::system_templates() + "/example-nginx";
    if (!names_something(example)) {
        error("Example template not found at ", example);
        return false;
    }
    copy_example(example, target);
    // Edits the copy, not the example, so it must follow copy_example. For the name "web" the
    // replacement text is "TEMPLATE=web".
    if (!replace_line_in_file(target + "/example/service.env",
                              "TEMPLATE=", "TEMPLATE=" + template_name)) {
        error("Failed to replace TEMPLATE= line in service.env file");
        return false;
    }
    print_readme(target + "/README.txt");
    std::cout << "\nTemplate '" << template_name << "' created at " << target << "\n";
    return true;
}

bool is_command_script_name(const std::string& file_name) {
    // The size test rejects a bare ".sh", which would leave an empty command name, and makes index
    // 0 valid. "a.sh" passes and "_a.sh" does not.
    return file_name.size() > 3 && file_name.ends_with(".sh") && file_name[0] != '_';
}

void print_template_not_found(const std::string& template_name, bool hints) {
    if (!hints) {
        error("Template '", template_name, "' not found");
        return;
    }
    error("Template '", template_name,
          "' not found\nPlease check the template name is correct and try again\nYou can list all "
          "templates with 'velmora templates'\nYou can create a new template with 'velmora "
          "create-template ",
          template_name, "'");
}

}  // namespace velmora
