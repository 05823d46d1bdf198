// A fixture: a HOME of its own with a user configuration naming one config directory, cfg,
// that holds server s1 (without a server.env), and an empty system template directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config.h"
#include "scoped_env.h"

class config_home : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-home.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = std::filesystem::canonical(pattern).string();
        home_.emplace("HOME", root_);
        templates_.emplace("VELMORA_SYSTEM_TEMPLATES", root_ + "/system");
        std::filesystem::create_directories(root_ + "/system");
        std::filesystem::create_directories(root_ + "/cfg/servers/s1");
        write(".config/velmora/velmora.env", "local.backup.directory=\"" + root_ +
                                                 "/backups\"\nlocal.config.directories=\"" + root_ +
                                                 "/cfg\"\n");
        ASSERT_TRUE(velmora::gConfig().load_config());
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Writes `text` to the file at `relative` under the HOME, making its directories.
    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories(
            std::filesystem::path(root_ + "/" + relative).parent_path());
        std::ofstream(root_ + "/" + relative) << text;
    }
    void write_server_env(const std::string& text) const {
        write("cfg/servers/s1/server.env", text);
    }

    std::string root_;
    std::optional<scoped_env> home_;
    std::optional<scoped_env> templates_;
};
