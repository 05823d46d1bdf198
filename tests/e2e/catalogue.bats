#!/usr/bin/env bats
# Templates and services on the operator's machine: listing, shadowing across roots,
# creation from the example template, resolution of a server's services, and names that
# could reach outside their directory.

load helpers

setup() {
    velmora_setup
    init_config
    CFG=$(cd "$CFG" && pwd -P)
    SYS="$VELMORA_SYSTEM_TEMPLATES"
    CFGLINE="Config directories: [$CFG] "
}

teardown() {
    velmora_teardown
}

# Registers a second config directory, $CFG2, after $CFG.
add_second_config() {
    mkdir -p "$TEST_ROOT/cfg2"
    "$VELMORA_BIN" init "$TEST_ROOT/cfg2" >/dev/null
    CFG2=$(cd "$TEST_ROOT/cfg2" && pwd -P)
    CFGLINE="Config directories: [$CFG] [$CFG2] "
}

# make_server CONFIG NAME: a server directory with a complete server.env.
make_server() {
    mkdir -p "$1/servers/$2"
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nSSH_PORT=22\nVELMORA_DIR=/tmp/velmora-unused\n' \
        "$USER" >"$1/servers/$2/server.env"
}

# make_service CONFIG SERVER SERVICE TEMPLATE
make_service() {
    mkdir -p "$1/servers/$2/$3"
    printf 'TEMPLATE=%s\n' "$4" >"$1/servers/$2/$3/service.env"
}

# The example template create-template copies: nested files and several TEMPLATE= lines.
make_example_seed() {
    local seed="$SYS/example-nginx"
    mkdir -p "$seed/example/conf.d"
    printf 'TEMPLATE=example-nginx\nPORT=80\n# TEMPLATE=was here\n' >"$seed/example/service.env"
    printf 'listen 80;\n' >"$seed/example/conf.d/site.conf"
    printf '#!/bin/bash\necho install\n' >"$seed/install.sh"
    printf 'An example.\nSecond line.\n' >"$seed/README.txt"
}

# ---------------------------------------------------------------- templates

@test "templates with no template directory anywhere prints No templates found." {
    : >"$SYS/not-a-template"
    vel templates
    expect_equal "$status" 0
    expect_equal "$out" "$CFGLINE"$'\n'"No templates found."
    expect_equal "$err" ""
}

@test "templates lists every root in lookup order, the first root of a name winning" {
    add_second_config
    make_template "$CFG/templates" web
    make_template "$CFG2/templates" web
    make_template "$CFG2/templates" only-in-second
    make_template "$SYS" web
    make_template "$SYS" a-name-of-twenty-one
    : >"$SYS/plain-file"
    vel templates
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$out" "$CFGLINE
Available templates:
Name                Path
------------------------------------------------------------
web                 $CFG/templates/web
only-in-second      $CFG2/templates/only-in-second
a-name-of-twenty-one$SYS/a-name-of-twenty-one"
}

@test "templates skips a template directory whose name holds a control byte" {
    make_template "$SYS" good
    mkdir "$SYS/"$'bad\x01name'
    vel templates
    expect_equal "$status" 0
    expect_equal "$err" "Warning: Skipping template with invalid name: $SYS/"$'bad\x01name'
    expect_equal "$out" "$CFGLINE
Available templates:
Name                Path
------------------------------------------------------------
good                $SYS/good"
}

@test "templates follows symbolic links to template directories" {
    make_template "$TEST_ROOT/elsewhere" linked
    ln -s "$TEST_ROOT/elsewhere/linked" "$SYS/linked"
    ln -s "$TEST_ROOT/nowhere" "$SYS/dangling"
    vel templates
    expect_equal "$status" 0
    expect_equal "$out" "$CFGLINE
Available templates:
Name                Path
------------------------------------------------------------
linked              $SYS/linked"
}

@test "templates shows the built-in templates" {
    use_builtin_templates
    vel templates
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_contains "$out" $'\nexample-nginx       '"$VELMORA_SOURCE/templates/example-nginx"
    expect_contains "$out" $'\nvelmora-agent       '"$VELMORA_SOURCE/templates/velmora-agent"
}

# ---------------------------------------------------------------- create-template

@test "create-template copies the example, names itself in service.env and shows the README" {
    make_example_seed
    vel create-template web
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$out" "$CFGLINE
Warning: Template 'web' not found

README contents:
------------------------------------------------------------
An example.
Second line.
------------------------------------------------------------

Template 'web' created at $CFG/templates/web"
    expect_equal "$(cat "$CFG/templates/web/example/service.env")" \
        $'TEMPLATE=web\nPORT=80\nTEMPLATE=web'
    expect_equal "$(cat "$CFG/templates/web/example/conf.d/site.conf")" "listen 80;"
    expect_equal "$(cat "$CFG/templates/web/install.sh")" $'#!/bin/bash\necho install'
    vel templates
    expect_contains "$out" $'\nweb                 '"$CFG/templates/web"
}

@test "create-template from the built-in example" {
    use_builtin_templates
    vel create-template web
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_contains "$out" "Template 'web' created at $CFG/templates/web"
    expect_equal "$(grep TEMPLATE= "$CFG/templates/web/example/service.env" | sort -u)" \
        "TEMPLATE=web"
}

@test "create-template without a README says so" {
    make_example_seed
    rm "$SYS/example-nginx/README.txt"
    vel create-template web
    expect_equal "$status" 0
    expect_equal "$out" "$CFGLINE
Warning: Template 'web' not found
No README.txt file found in the template.

Template 'web' created at $CFG/templates/web"
}

@test "create-template refuses a name any root already holds, even as a plain file" {
    make_example_seed
    make_template "$SYS" web
    : >"$SYS/notes"
    add_second_config
    make_template "$CFG2/templates" db
    local name where
    for name in web notes db; do
        case $name in
            db) where="$CFG2/templates/db" ;;
            *) where="$SYS/$name" ;;
        esac
        local before
        before=$(tree_of)
        vel create-template "$name"
        expect_equal "$status" 1
        expect_equal "$out" "$CFGLINE"
        expect_equal "$err" "Error: Template '$name' already exists at $where"
        expect_equal "$(tree_of)" "$before"
    done
}

@test "create-template without the example template leaves the empty directory" {
    vel create-template web
    expect_equal "$status" 1
    expect_equal "$out" "$CFGLINE"$'\n'"Warning: Template 'web' not found"
    expect_equal "$err" "Error: Example template not found at $SYS/example-nginx"
    [ -d "$CFG/templates/web" ]
    expect_equal "$(ls -A "$CFG/templates/web")" ""
}

@test "create-template fails when the example has no service.env" {
    make_example_seed
    rm "$SYS/example-nginx/example/service.env"
    vel create-template web
    expect_equal "$status" 1
    expect_equal "$err" "Error: Unable to open file: $CFG/templates/web/example/service.env
Error: Failed to replace TEMPLATE= line in service.env file"
}

@test "create-template refuses names that are not plain before creating anything" {
    make_example_seed
    local name before
    for name in ".." "." "../escaped" "a/b" "/abs" $'new\nline' $'tab\there' $'del\x7f'; do
        before=$(tree_of)
        vel create-template "$name"
        expect_equal "$status" 1
        expect_equal "$out" "$CFGLINE"
        expect_equal "$err" "Error: Invalid template name: $name"
        expect_equal "$(tree_of)" "$before"
    done
}

# ---------------------------------------------------------------- create-service

@test "create-service copies the template's example into the new service directory" {
    make_server "$CFG" alpha
    make_template "$CFG/templates" web example/conf/site.conf
    printf 'server {}\n' >"$CFG/templates/web/example/conf/site.conf"
    vel create-service alpha web site
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$out" "$CFGLINE
Service site created successfully

To complete the installation, please:
1. edit the service.env file:     velmora edit alpha site
2. install the remote service:    velmora install alpha site"
    expect_equal "$(cat "$CFG/servers/alpha/site/service.env")" "TEMPLATE=web"
    expect_equal "$(cat "$CFG/servers/alpha/site/conf/site.conf")" "server {}"
}

@test "create-service takes the template from the first root that holds it" {
    add_second_config
    make_server "$CFG2" alpha
    make_template "$CFG/templates" web
    echo "FROM=first" >>"$CFG/templates/web/example/service.env"
    make_template "$CFG2/templates" web
    echo "FROM=second" >>"$CFG2/templates/web/example/service.env"
    make_template "$SYS" web
    echo "FROM=system" >>"$SYS/web/example/service.env"
    vel create-service alpha web site
    expect_equal "$status" 0
    expect_equal "$(cat "$CFG2/servers/alpha/site/service.env")" $'TEMPLATE=web\nFROM=first'
}

@test "create-service with a template without an example makes an empty service" {
    make_server "$CFG" alpha
    mkdir -p "$SYS/bare"
    vel create-service alpha bare site
    expect_equal "$status" 0
    expect_equal "$err" ""
    [ -d "$CFG/servers/alpha/site" ]
    expect_equal "$(ls -A "$CFG/servers/alpha/site")" ""
}

@test "create-service refuses an existing service and changes nothing" {
    make_server "$CFG" alpha
    make_template "$SYS" web
    make_service "$CFG" alpha site other
    local before
    before=$(tree_of)
    vel create-service alpha web site
    expect_equal "$status" 1
    expect_equal "$out" "$CFGLINE"
    expect_equal "$err" "Error: Service already exists: site
Current service path: $CFG/servers/alpha/site"
    expect_equal "$(tree_of)" "$before"
    expect_equal "$(cat "$CFG/servers/alpha/site/service.env")" "TEMPLATE=other"
}

@test "create-service for a server no config directory holds" {
    make_template "$SYS" web
    local before
    before=$(tree_of)
    vel create-service beta web site
    expect_equal "$status" 1
    expect_equal "$out" "$CFGLINE"
    expect_equal "$err" "Error: Couldn't locate server beta in any config directory
Please check the server name is correct and try again
You can list all servers with 'velmora servers'
You can create a new server with 'velmora create-server beta'"
    expect_equal "$(tree_of)" "$before"
}

@test "create-service with a template no root holds" {
    make_server "$CFG" alpha
    local before
    before=$(tree_of)
    vel create-service alpha nope site
    expect_equal "$status" 1
    expect_equal "$out" "$CFGLINE"$'\n'"Warning: Template 'nope' not found"
    expect_equal "$err" "Error: Template 'nope' not found
Please check the template name is correct and try again
You can list all templates with 'velmora templates'
You can create a new template with 'velmora create-template nope'"
    expect_equal "$(tree_of)" "$before"
}

@test "create-service refuses names that are not plain before creating anything" {
    make_server "$CFG" alpha
    make_template "$SYS" web
    mkdir -p "$TEST_ROOT/outside/web/example"
    local before
    before=$(tree_of)
    local -a cases=(
        "server|../cfg/servers/alpha|web|site"
        "server|.|web|site"
        "template|alpha|../../outside/web|site"
        "template|alpha|a/b|site"
        "service|alpha|web|../../../outside/evil"
        "service|alpha|web|.."
        $'service|alpha|web|bad\x01'
    )
    local case kind server template service name
    for case in "${cases[@]}"; do
        IFS='|' read -r kind server template service <<<"$case"
        case $kind in
            server) name=$server ;;
            template) name=$template ;;
            service) name=$service ;;
        esac
        vel create-service "$server" "$template" "$service"
        expect_equal "$status" 1
        expect_equal "$out" "$CFGLINE"
        expect_equal "$err" "Error: Invalid $kind name: $name"
        expect_equal "$(tree_of)" "$before"
    done
}

# ---------------------------------------------------------------- a server's services

@test "each faulty service is reported once and left out of the server's services" {
    make_template "$SYS" web
    local service message dir
    mkdir -p "$TEST_ROOT/outside"
    for service in stray notemplate gone escape $'bad\x01'; do
        rm -rf "$CFG/servers"
        make_server "$CFG" alpha
        make_service "$CFG" alpha site web
        dir="$CFG/servers/alpha/$service"
        mkdir -p "$dir"
        case $service in
            stray)
                message="Error: service malformed - service.env missing from $dir/service.env" ;;
            notemplate)
                echo "PORT=80" >"$dir/service.env"
                message="Error: TEMPLATE variable not defined in $dir/service.env" ;;
            gone)
                echo "TEMPLATE=gone" >"$dir/service.env"
                message="Warning: Template 'gone' not found"$'\n'"Error: Template 'gone' not found" ;;
            escape)
                echo "TEMPLATE=../outside" >"$dir/service.env"
                message="Warning: Template '../outside' not found"$'\n'"Error: Template '../outside' not found" ;;
            *)
                make_service "$CFG" alpha "$service" web
                message="Warning: Skipping service with invalid name: $dir" ;;
        esac
        vel autocomplete install alpha
        expect_equal "$status" 0
        expect_equal "$out" "site"
        expect_equal "$err" "$message"
    done
}

@test "a server in two config directories resolves its services through the first" {
    add_second_config
    make_template "$SYS" web
    make_server "$CFG" alpha
    make_service "$CFG" alpha site web
    make_server "$CFG2" alpha
    make_service "$CFG2" alpha only-second web
    vel autocomplete install alpha
    expect_equal "$status" 0
    expect_equal "$out" "site"
    expect_equal "$err" "Warning: Template 'only-second' not found
Error: you need to create that service first, with:  velmora create-service alpha TEMPLATE only-second"
}

@test "the hint to create a missing service names a template of the service's name" {
    add_second_config
    make_template "$SYS" db
    make_server "$CFG" alpha
    make_server "$CFG2" alpha
    make_service "$CFG2" alpha db db
    vel autocomplete install alpha
    expect_equal "$out" ""
    expect_equal "$err" "Error: you need to create that service first, with:  velmora create-service alpha db db"
}

@test "a template offers its visible top-level scripts as commands" {
    make_template "$SYS" web start.sh _hidden.sh notes.txt sub/other.sh UPPER.SH edit.sh
    ln -s "$SYS/web/notes.txt" "$SYS/web/stop.sh"
    ln -s "$SYS/web/missing" "$SYS/web/dangling.sh"
    mkdir "$SYS/web/dir.sh"
    make_server "$CFG" alpha
    make_service "$CFG" alpha site web
    vel autocomplete
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$out" "create-server
create-service
create-template
edit
help
init
list
server
ssh
start
stop
templates"
}

@test "a symbolic link that loops is passed over by every scan, as a dangling one is" {
    make_template "$SYS" web install.sh
    make_server "$CFG" alpha
    make_service "$CFG" alpha site web
    mkdir -p "$CFG/backups"
    : >"$CFG/backups/alpha-_-web-_-site-_-2025-01-02_03-04-05.tgz"
    # Each loop bears a name its scan would otherwise take.
    ln -s loop "$CFG/servers/alpha/loop"
    ln -s loop "$SYS/loop"
    ln -s loop.sh "$SYS/web/loop.sh"
    ln -s web-loop.tgz "$CFG/backups/web-loop.tgz"
    vel templates
    expect_equal "$out|$err|$status" "$CFGLINE
Available templates:
Name                Path
------------------------------------------------------------
web                 $SYS/web||0"
    vel autocomplete install alpha
    expect_equal "$out|$err|$status" "site||0"
    vel autocomplete restore alpha site
    expect_equal "$out|$err|$status" "alpha-_-web-_-site-_-2025-01-02_03-04-05.tgz||0"
    vel frobnicate alpha
    expect_equal "$out|$err|$status" "$CFGLINE|Error: Unknown command 'frobnicate'
Valid commands: edit install ssh |1"
}

@test "backups offered for restore: .tgz files naming the service's template" {
    make_template "$SYS" web
    make_server "$CFG" alpha
    make_service "$CFG" alpha site web
    local b="$CFG/backups"
    mkdir -p "$b/web-dir.tgz"
    : >"$b/alpha-_-web-_-site-_-2025-01-02_03-04-05.tgz"
    : >"$b/beta-_-web-_-other-_-2025-01-01_00-00-00.tgz"
    : >"$b/webhost-_-db-_-db-_-2025-01-01_00-00-00.tgz"
    : >"$b/alpha-_-db-_-db-_-2025-01-01_00-00-00.tgz"
    : >"$b/alpha-_-web-_-site-_-2025-01-01_00-00-00.tar.gz"
    : >"$b/alpha-_-web-_-site.TGZ"
    : >"$b/"$'alpha-_-web-_-site\n-_-evil.tgz'
    vel autocomplete restore alpha site
    expect_equal "$status" 0
    expect_equal "$out" "alpha-_-web-_-site-_-2025-01-02_03-04-05.tgz
beta-_-web-_-other-_-2025-01-01_00-00-00.tgz
webhost-_-db-_-db-_-2025-01-01_00-00-00.tgz"
    expect_equal "$err" "Warning: Skipping backup file with invalid name: $b/"$'alpha-_-web-_-site\n-_-evil.tgz'
    # A service that does not resolve offers nothing and says why.
    vel autocomplete restore alpha nosuch
    expect_equal "$out|$err|$status" "|Warning: Template 'nosuch' not found
Error: you need to create that service first, with:  velmora create-service alpha TEMPLATE nosuch
Error: Service not found: nosuch|0"
}

@test "create-service offers templates for completion, shadowing applied" {
    add_second_config
    make_template "$CFG/templates" web
    make_template "$CFG2/templates" web
    make_template "$SYS" web
    make_template "$SYS" db
    make_server "$CFG" alpha
    vel autocomplete create-service alpha
    expect_equal "$status" 0
    expect_equal "$out" $'web\ndb'
}
