// Restores an environment variable when the test ends: what the test set or unset goes.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class scoped_env {
  public:
    explicit scoped_env(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
        }
    }
    // Delegating first saves the old value before set() overwrites it.
    scoped_env(const char* name, const std::string& value) : scoped_env(name) {
        set(value.c_str());
    }
    ~scoped_env() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

    void set(const char* value) const { setenv(name_, value, 1); }
    void unset() const { unsetenv(name_); }

  private:
    // The pointer is kept, not the text, so the name must outlive the guard; string literals do.
    const char* name_;
    // Empty means the variable was unset, which differs from set to an empty string.
    std::optional<std::string> saved_;
};
