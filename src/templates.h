// Finding, listing and creating templates across the template roots.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct template_info {
    std::string template_name;
    std::string local_template_path;
};

// Fills `dirs` with the template roots in lookup order (config directories, then system).
bool get_all_template_config_directories(std::vector<std::string>& dirs);
// Finds a template by name; prints "Warning: Template 'NAME' not found" on stdout if none.
bool get_template_info(const std::string& template_name, template_info& info);
// Returns whether the template holds COMMAND.sh (the lookup's warning when it is missing).
bool template_command_exists(const std::string& template_name, const std::string& command);
// Returns true when a template file of this name is a command: NAME.sh, NAME not beginning
// with "_" (those are the template's own helpers).
bool is_command_script_name(const std::string& file_name);
// Prints "Error: Template 'NAME' not found" and, when `hints`, how to find or make one.
void print_template_not_found(const std::string& template_name, bool hints);
// Fills `templates` with every template of every root, earlier roots shadowing later ones.
bool get_templates(std::vector<template_info>& templates);
// The `templates` command; returns false when listing failed.
bool list_templates();
// The `create-template` command; returns false when it refused or failed. REQUIRES: a plain
// name (the command table checks it).
bool create_template(const std::string& template_name);

}  // namespace velmora
