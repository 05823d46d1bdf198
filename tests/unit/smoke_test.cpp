/*
 * Checks that a name containing "-_-" is reported as breaking backups.
 */
#include <gtest/gtest.h>

#include "main_commands.h"

TEST(Smoke, BackupSeparator) {
    EXPECT_TRUE(velmora::main_commands::name_breaks_backups("a-_-b"));
}
