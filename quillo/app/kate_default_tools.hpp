#pragma once
// Kate's built-in External Tools, copied out of its installed plugin (they
// live in the plugin's resources) into a folder, a file the folder already
// has kept. Run as `quillo --write-kate-default-tools <folder>` in a
// process of its own: loading the plugin brings Kate's libraries in.
namespace quillo {

int writeKateDefaultTools(int argc, char** argv);

}  // namespace quillo
