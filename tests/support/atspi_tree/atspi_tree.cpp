// Prints what a screen reader reads of one application over the
// accessibility bus: each object on a line, indented by its depth, as
//     <role> | <name> | <text, when it has the Text interface> | <states>
// and "end of tree" at the end. Run as its own process: the application
// answers on its main thread, which the test keeps running meanwhile.
//
//     atspi_tree <pid>
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string owned(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// One line: line breaks written as "\n", so each object stays on its line.
std::string oneLine(std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void print(AtspiAccessible* object, int depth) {
    if (depth > 60) return;
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += owned(atspi_accessible_get_role_name(object, nullptr)) + " | ";
    line += oneLine(owned(atspi_accessible_get_name(object, nullptr))) + " | ";
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        const gint count = atspi_text_get_character_count(text, nullptr);
        line += oneLine(owned(atspi_text_get_text(text, 0, count, nullptr)));
        g_object_unref(text);
    }
    line += " |";
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        for (auto [state, name] : {std::pair{ATSPI_STATE_EDITABLE, "editable"}, {ATSPI_STATE_SHOWING, "showing"},
                                   {ATSPI_STATE_FOCUSABLE, "focusable"}}) {
            if (atspi_state_set_contains(states, state)) line += std::string(" ") + name;
        }
        g_object_unref(states);
    }
    std::printf("%s\n", line.c_str());
    const gint children = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr)) {
            print(child, depth + 1);
            g_object_unref(child);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: atspi_tree <pid>\n");
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    if (atspi_init() < 0) return 1;
    atspi_set_timeout(5000, 5000);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    bool found = false;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            found = true;
            print(app, 0);
        }
        g_object_unref(app);
    }
    std::printf("end of tree\n");
    std::fflush(stdout);
    return found ? 0 : 1;
}
