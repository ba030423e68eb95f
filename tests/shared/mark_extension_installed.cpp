// Sets "isExtensionInstalled" in the shared suite, as the extension does.
#include "shared/preferences.hpp"

int main() {
    quillo::Preferences::setIsExtensionInstalled(true);
    return quillo::Preferences::isExtensionInstalled() ? 0 : 1;
}
