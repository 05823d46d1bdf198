#!/usr/bin/env bats
# Targets and the dry run of install against real servers: groups in the config directories
# (which the scan passes over), completion of groups and options, and `install --diff`,
# which lists what install would create, change or delete and writes nothing on the server.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start alpha beta
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    rm -rf "$(fleet_base alpha)" "$(fleet_base beta)"
    init_config
    CFG=$(cd "$CFG" && pwd -P)
    write_templates
}

teardown() {
    velmora_teardown
}

# The agent and "site": install.sh leaves a mark on the server, so a run that ran it shows.
write_templates() {
    put_script "$CFG/templates/velmora-agent/_allservicesstatus.sh" <<<'#!/bin/bash'
    put_script "$CFG/templates/velmora-agent/install.sh" <<<'#!/bin/bash'
    put "$CFG/templates/velmora-agent/example/service.env" <<<'TEMPLATE=velmora-agent'
    put_script "$CFG/templates/site/install.sh" <<'EOF'
#!/bin/bash
touch "$CONFIG_PATH/../installed"
EOF
    put "$CFG/templates/site/page.html" <<<'<p>one</p>'
    put "$CFG/templates/site/old.css" <<<'p {}'
    put "$CFG/templates/site/example/service.env" <<<'TEMPLATE=site'
}

add_site() {
    fleet_add_server "$1"
    "$VELMORA_BIN" create-service "$1" site www >/dev/null
}

# Every path under SERVER's base directory with the checksum of each file.
remote_tree() {
    fleet_run "$1" "cd $(fleet_base "$1") 2>/dev/null && find . -printf '%p %m\n' | sort &&
        find . -type f -exec md5sum {} + | sort"
}

@test "install --diff on a new service names the directory it would create and writes nothing" {
    add_site alpha
    local base
    base=$(fleet_base alpha)
    vel install alpha www --diff
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
$(title "Changes install would make to www (site) on alpha")
  would be created: $base/services/www
  create  template/install.sh
  create  template/old.css
  create  template/page.html
  create  template/example/
  create  template/example/service.env
  create  config/service.env"
    run fleet_run alpha test -e "$base"
    expect_equal "$status" 1
}

@test "install --diff lists what was created, changed and deleted since the last install" {
    add_site alpha
    "$VELMORA_BIN" install alpha www >/dev/null 2>&1
    local before
    before=$(remote_tree alpha)
    vel install alpha www --diff
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
$(title "Changes install would make to www (site) on alpha")
  no changes"
    # The install script's mark lies outside the mirrors: taking it away shows no script ran.
    fleet_run alpha rm "$(fleet_base alpha)/services/www/installed"
    before=$(remote_tree alpha)
    echo '<p>two</p>' >"$CFG/templates/site/page.html"
    rm "$CFG/templates/site/old.css"
    put "$CFG/templates/site/new.js" <<<'x()'
    chmod 600 "$CFG/servers/alpha/www/service.env"
    vel install alpha www --diff
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
$(title "Changes install would make to www (site) on alpha")
  delete  template/old.css
  create  template/new.js
  change  template/page.html
  change  config/service.env"
    expect_equal "$(remote_tree alpha)" "$before"
}

@test "install SERVER --diff compares every service of the server, and fails for one it cannot reach" {
    add_site beta
    vel install beta --diff
    expect_equal "$status|$err" "0|"
    expect_contains "$out" "Changes install would make to www (site) on beta"
    expect_contains "$out" "Changes install would make to velmora-agent (velmora-agent) on beta"
    expect_contains "$out" "  create  config/service.env"
    run fleet_run beta test -e "$(fleet_base beta)"
    expect_equal "$status" 1
    fleet_add_dead_server gone
    vel install gone velmora-agent --diff
    expect_equal "$status" 1
    expect_contains "$err" "Error: Failed to reach the server: gone"
}

@test "install --diff refuses what install refuses: an unknown server or service" {
    add_site alpha
    vel install nosuch --diff
    expect_equal "$status|$err" "1|Error: Server not found: nosuch"
    vel install alpha nosuch --diff
    expect_equal "$status" 1
    run fleet_run alpha test -e "$(fleet_base alpha)"
    expect_equal "$status" 1
}

@test "groups in a config directory are no servers: list and the scan pass over them" {
    fleet_add_server alpha
    local listed templates
    vel list
    listed="$status|$out|$err"
    vel templates
    templates="$status|$out|$err"
    put "$CFG/groups/web" <<<'alpha'
    mkdir -p "$CFG/groups/sub"
    vel list
    expect_equal "$status|$out|$err" "$listed"
    vel templates
    expect_equal "$status|$out|$err" "$templates"
}

@test "completion offers each group after an @ and each option after a -" {
    fleet_add_server alpha
    put "$CFG/groups/web" <<<'alpha'
    mkdir -p "$TEST_ROOT/cfg2/groups"
    "$VELMORA_BIN" init "$TEST_ROOT/cfg2" >/dev/null
    put "$TEST_ROOT/cfg2/groups/db" <<<'alpha'
    put "$TEST_ROOT/cfg2/groups/web" <<<'beta'
    vel autocomplete --current=@ install
    expect_equal "$status|$out|$err" "0|@all
@db
@web|"
    vel autocomplete install
    expect_equal "$out" "alpha"
    vel autocomplete --current=-- install alpha
    expect_equal "$out" "--diff
--parallel
--serial
--help"
    vel autocomplete --current=- install --parallel
    expect_equal "$out" ""
    vel autocomplete --current=- install -- alpha
    expect_equal "$out" "velmora-agent"
    vel autocomplete --current=- list
    expect_equal "$out" "--plain
--progress
--sort
--json
--help"
    vel autocomplete --current=- restore alpha
    expect_equal "$out" "--yes
--help"
}
