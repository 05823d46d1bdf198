/*
 * Keeps the path it was built with and a map of variables; load and save report false without
 * touching a file, so read_env_file in env_files.cpp returns nullptr for a path and caches
 * nothing.
 */
#include "envmanager.h"
namespace velmora {
envmanager::envmanager(std::string path) : path_(std::move(path)) {}
bool envmanager::load() { return false; }
bool envmanager::save() const { return false; }
std::string envmanager::get_variable(const std::string&) const { return {}; }
void envmanager::get_all_variables(std::map<std::string, std::string>& out) const { out = variables_; }
void envmanager::set_variable(const std::string&, const std::string&) {}
std::string envmanager::expand_patterns(const std::string& text) { return text; }
std::string envmanager::get_variable_substituted(const std::string&) const { return {}; }
void envmanager::get_all_variables_substituted(std::map<std::string, std::string>& out) const { out.clear(); }
}  // namespace velmora
