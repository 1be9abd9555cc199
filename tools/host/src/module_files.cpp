#include "module_files.hpp"

#include "plist_cf.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

fs::path executable_path() {
#if defined(__APPLE__)
    // The first call has no room to write and only stores the size needed; the second fills the
    // buffer.
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    return fs::path(buffer.data());
#else
    // The link names the running program. On failure the result is an empty path, not an
    // exception.
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
#endif
}

} // namespace

fs::path info_plist_of(const fs::path& component) {
#if defined(__APPLE__)
    if (fs::is_directory(component)) return component / "Contents" / "Info.plist";
#endif
    return component.parent_path() / "Info.plist";
}

fs::path library_of(const fs::path& component, [[maybe_unused]] plist_t info) {
#if defined(__APPLE__)
    if (fs::is_directory(component)) {
        // The folder's name without its extension serves unless the plist names the executable as
        // a string: Gloamer.component gives Gloamer.
        std::string name = component.stem().string();
        if (plist_t executable = plist_dict_get_item(info, "CFBundleExecutable");
            executable != nullptr && plist_get_node_type(executable) == PLIST_STRING) {
            name = string_value(executable);
        }
        return component / "Contents" / "MacOS" / name;
    }
#endif
    return component;
}

#if defined(QELT_HOST_COMPONENT_DIR)
// Where cmake --install puts the components, relative to the installed executable so that an
// installed tree can be moved.
fs::path install_folder() {
    // A relative folder starts one level above the program's own: /opt/q/bin/qelt-host with "lib"
    // gives /opt/q/bin/../lib.
    const fs::path install(QELT_HOST_COMPONENT_DIR);
    return install.is_absolute() ? install : executable_path().parent_path() / ".." / install;
}
#endif

std::optional<fs::path> default_component() {
#if defined(QELT_HOST_DEFAULT_MODULE)
    std::error_code error;
    // Beside the executable, as a copied tree has it; then installed beside this program; then
    // where the build made it.
    const fs::path beside = executable_path().parent_path() / QELT_HOST_DEFAULT_MODULE;
    if (fs::exists(beside, error)) return beside;
#if defined(QELT_HOST_COMPONENT_DIR)
    const fs::path installed = install_folder() / QELT_HOST_DEFAULT_INSTALLED;
    if (fs::exists(installed, error)) return installed;
#endif
    return fs::path(QELT_HOST_DEFAULT_COMPONENT);
#else
    return std::nullopt;
#endif
}

std::optional<fs::path> build_components_folder() {
#if defined(QELT_HOST_DEFAULT_COMPONENT)
    // The build puts every module in one folder: <folder>/<Name>.component (with <Name>.so in
    // it, off Apple systems).
    const fs::path built(QELT_HOST_DEFAULT_COMPONENT);
#if defined(__APPLE__)
    fs::path folder = built.parent_path();
#else
    fs::path folder = built.parent_path().parent_path();
#endif
    std::error_code error;
    if (!folder.empty() && fs::is_directory(folder, error)) return folder;
#endif
    return std::nullopt;
}

std::vector<fs::path> component_search_path() {
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("QELT_COMPONENT_PATH"); path != nullptr) {
        std::string list = path;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start) folders.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
#if defined(QELT_HOST_COMPONENT_DIR)
    folders.push_back(install_folder());
#endif
    // Last, what this build made: a bare command finds it, so does a search by identity.
    if (const auto built = build_components_folder()) folders.push_back(*built);
#if defined(__APPLE__)
    if (const char* home = std::getenv("HOME"); home != nullptr)
        folders.push_back(fs::path(home) / "Library/Audio/Plug-Ins/Components");
    folders.emplace_back("/Library/Audio/Plug-Ins/Components");
#endif
    return folders;
}

std::vector<fs::path> components_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    // A folder that is missing or unreadable sets error, which ends the loop and gives an empty
    // list instead of an exception.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
#if defined(__APPLE__)
        if (entry.extension() == ".component") found.push_back(entry);
#else
        // A folder per component (Name.component/Name.so with its Info.plist), or a library
        // with an Info.plist beside it.
        if (it->is_directory(error)) {
            for (fs::directory_iterator inner(entry, error), stop; !error && inner != stop;
                 inner.increment(error))
                if (inner->path().extension() == ".so") found.push_back(inner->path());
            // The outer loop tests the same error, so one unreadable subfolder would otherwise end
            // the whole listing.
            error.clear();
        } else if (entry.extension() == ".so") {
            found.push_back(entry);
        }
#endif
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

void* open_library(const fs::path& library, std::string& error) {
    // RTLD_LOCAL: the component's own symbols stay its own; RTLD_NOW: fail here, not later.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read right after the failure, since a later dl call can replace the text; dlerror may
        // also return null. On success error is left untouched.
        const char* text = dlerror();
        error = text != nullptr ? text : "unknown error";
    }
    return handle;
}

void* find_symbol(void* library, const std::string& name) {
    // Null means the name was not found, so callers check before using the result.
    return dlsym(library, name.c_str());
}

} // namespace qelt_host
