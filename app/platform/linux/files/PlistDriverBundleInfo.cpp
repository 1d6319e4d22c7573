/*
 * Finds a bundle's CFBundleVersion by parsing its Contents/Info.plist as XML. bundleVersion reads
 * the file into memory under a size cap, has libxml2 build a tree, checks the plist and dict
 * elements on top and passes the dict to stringValue, which walks its pairs. A file that is
 * missing, empty, too large, malformed or differently shaped ends in nullopt.
 */
#include "app/platform/linux/files/PlistDriverBundleInfo.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace halvex {

namespace {

// An information list is a few kilobytes; anything far larger is not one.
constexpr std::streamsize maximumSize = 1 << 20;

bool named(const xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* nextElement(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

// xmlNodeGetContent returns a copy that the caller must free, hence the detour through
// std::string.
std::string text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string value = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return value;
}

// A dict is a flat run of alternating key and value elements, so each turn advances by two. A key
// without a value, or another element in a key's place, ends the search, and so does a match whose
// value is not a string element.
std::optional<std::string> stringValue(const xmlNode* dict, const std::string& key) {
    for (const xmlNode* node = nextElement(dict->children); node; node = nextElement(node->next)) {
        const xmlNode* value = nextElement(node->next);
        if (!named(node, "key") || !value) {
            return std::nullopt;
        }
        if (text(node) == key) {
            return named(value, "string") ? std::optional(text(value)) : std::nullopt;
        }
        node = value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PlistDriverBundleInfo::bundleVersion(const std::filesystem::path& bundle) {
    std::ifstream file(bundle / "Contents" / "Info.plist", std::ios::binary);
    std::string data;
    // One byte beyond the limit is requested so that an oversized file shows: the count reaches
    // 1048577 only when more than 1048576 bytes exist.
    data.resize(maximumSize + 1);
    file.read(data.data(), maximumSize + 1);
    // A short read sets failbit in the normal case, so that bit is not tested; a file that did not
    // open leaves the count at 0.
    if (file.bad() || file.gcount() == 0 || file.gcount() > maximumSize) {
        return std::nullopt;
    }
    data.resize(static_cast<std::size_t>(file.gcount()));
    xmlDoc* document = xmlReadMemory(data.data(), static_cast<int>(data.size()), "Info.plist", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        return std::nullopt;
    }
    std::optional<std::string> version;
    const xmlNode* root = xmlDocGetRootElement(document);
    if (named(root, "plist")) {
        const xmlNode* dict = nextElement(root->children);
        if (named(dict, "dict")) {
            version = stringValue(dict, "CFBundleVersion");
        }
    }
    xmlFreeDoc(document);
    return version;
}

std::shared_ptr<DriverBundleInfo> makeDriverBundleInfo() {
    return std::make_shared<PlistDriverBundleInfo>();
}

}  // namespace halvex
