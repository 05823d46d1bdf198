#include "templates.h"
#include <iostream>
namespace velmora {
bool get_all_template_config_directories(std::vector<std::string>& dirs) { dirs.clear(); return true; }
bool get_template_info(const std::string&, template_info&) { return false; }
bool template_command_exists(const std::string&, const std::string&) { return false; }
bool get_templates(std::vector<template_info>& templates) { templates.clear(); return true; }
bool list_templates() { std::cerr << "Error: not implemented yet: templates\n"; return false; }
bool create_template(const std::string&) { std::cerr << "Error: not implemented yet: create-template\n"; return false; }
}  // namespace velmora
