/*
 * A test sink that implements every ITagSink callback by appending one formatted string to calls.
 * A parser run can then be compared with an expected sequence as a single string.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "quillex/markup/tag_sink.h"

// Logs every sink call as one line, e.g. "AddText(a)", "PushColor(0x0000ff)", "BeginLink(102,x)".
class RecordingSink : public quillex::ITagSink {
public:
    std::vector<std::string> calls;

    // Joins the calls with " | ", the separator the expected strings in the parser tests use; no
    // calls gives an empty string.
    std::string joined() const {
        std::string out;
        for (const auto& c : calls) {
            if (!out.empty())
                out += " | ";
            out += c;
        }
        return out;
    }

    void BeginLink(const quillex::LinkKind* kind, const char* value) override {
        // Logs the link kind's numeric code, not its name, then the raw value. value, like the
        // other text arguments, must not be null, since it is appended as a C string.
        calls.push_back("BeginLink(" + std::to_string(kind->code) + "," + value + ")");
    }
    void EndLink(const quillex::LinkKind* kind) override {
        calls.push_back("EndLink(" + std::to_string(kind->code) + ")");
    }
    void AddText(const char* text) override { calls.push_back(std::string("AddText(") + text + ")"); }
    void SetPersistLink(int32_t flag) override { calls.push_back("SetPersistLink(" + std::to_string(flag) + ")"); }
    void SetBold(int32_t flag) override { calls.push_back("SetBold(" + std::to_string(flag) + ")"); }
    void SetItalic(int32_t flag) override { calls.push_back("SetItalic(" + std::to_string(flag) + ")"); }
    void PushColor(uint32_t colour) override {
        char buf[32];
        // The colour is printed as six hex digits exactly as received, which is why the parser
        // tests expect [color=ff0000] to arrive as 0x0000ff.
        std::snprintf(buf, sizeof buf, "PushColor(0x%06x)", colour);
        calls.push_back(buf);
    }
    void PopColor() override { calls.push_back("PopColor"); }
    void PushFontSize(uint32_t height) override { calls.push_back("PushFontSize(" + std::to_string(height) + ")"); }
    void PopFontSize() override { calls.push_back("PopFontSize"); }
    void AddFace(const char* token) override { calls.push_back(std::string("AddFace(") + token + ")"); }
    void AddImage(const char* attributes) override { calls.push_back(std::string("AddImage(") + attributes + ")"); }
    void AddFile(const char* attributes) override { calls.push_back(std::string("AddFile(") + attributes + ")"); }
    void AddObject(const char* attributes) override { calls.push_back(std::string("AddObject(") + attributes + ")"); }
};
