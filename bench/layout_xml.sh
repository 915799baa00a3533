# Layout files for the benchmark scripts, written with builtins only (a
# thousand objects take no thousand processes). Sourced, not run.

# The root of every layout here: the shipped default's screen.
layout_head() {
    cat <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<instance>
    <identity name="G19" id="1"/>
    <state modifiable="0" selectable="0" alerts="1"/>
    <origin x="0" y="0"/>
    <size w="320" h="240"/>
    <plugin_size w="-1" h="-1"/>
    <pos x="0" y="0" z="0"/>
    <x_ref id="0" align="0" ref_align="0"/>
    <y_ref id="0" align="0" ref_align="0"/>
    <w_ref id="0" mod="0" units="0"/>
    <h_ref id="0" mod="0" units="0"/>
EOF
}

# One object of the Logic plug-in: class, name, id and, if given, its z.
layout_object() {
    printf '    <instance class="VX_Logic/%s">\n        <identity name="%s" id="%s"/>\n' "$1" "$2" "$3"
    printf '        <state modifiable="1" selectable="1" alerts="1"/>\n        <origin x="0" y="0"/>\n'
    printf '        <size w="1" h="1"/>\n        <plugin_size w="1" h="1"/>\n        <pos x="0" y="0" z="%s"/>\n' "${4:-0}"
    printf '        <x_ref id="1" align="0" ref_align="0"/>\n        <y_ref id="1" align="0" ref_align="0"/>\n'
    printf '        <w_ref id="0" mod="0" units="0"/>\n        <h_ref id="0" mod="0" units="0"/>\n    </instance>\n'
}

# The shipped default's screen holding n flat Logic Boxes, each one's z its
# number less one.
layout_flat() {
    local n="$1" i
    layout_head
    for ((i = 1; i <= n; ++i)); do
        layout_object LogicBox "Logic Box [$i]" $((i + 1)) $((i - 1))
    done
    echo "</instance>"
}
