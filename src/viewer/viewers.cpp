// The programs a part is shown with: the viewer settings, and the converter
// that turns HTML into text.
#include <optional>
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "services/services.h"
#include "viewer/made_text.h"
#include "viewer/viewer.h"

namespace morva {

namespace {

bool is_set(const SettingText& text) { return text && !text->empty(); }

// A command template with its file place: a template without "$" gets the
// file name at its end.
std::string with_file_place(const std::string& command) {
  return command.find('$') == std::string::npos ? command + " $" : command;
}

// The converter for text/html: the setting htmlview, else the first known
// one on PATH, each writing the text to its standard output.
std::string html_converter() {
  if (is_set(settings.htmlview)) return with_file_place(*settings.htmlview);
  struct Known {
    const char* program;
    const char* command;
  };
  const Known known[] = {
      {"w3m", "w3m -dump -T text/html -I UTF-8 -O UTF-8 $"},
      {"lynx", "lynx -dump -force_html -assume_charset=UTF-8 -display_charset=UTF-8 $"},
      {"elinks", "elinks -dump -dump-charset UTF-8 $"},
  };
  for (const Known& k : known) {
    std::string path;
    if (find_program(k.program, path) == 0) return k.command;
  }
  return "";
}

}  // namespace

bool html_to_text(const std::string& html, const std::string& text) {
  MailcapEntry entry;
  if (find_mailcap_entry("text/html", true, html, entry))
    return run_mailcap(entry, html, "text/html", text) == 0;
  std::string command = html_converter();
  std::string line;
  if (command.empty() || expand_command_template(line, command, "", "", html) != TEMPLATE_OK)
    return false;
  line += " </dev/null >" + quoted_word(text) + " >&/dev/null";
  return run_command(line.c_str()) == 0;
}

const TypeViewer* type_viewer(int ctype) {
  static const TypeViewer viewers[] = {
      {CT_IMAGE_GIF, &settings.gifview, "view", "gif image"},
      {CT_IMAGE_JPEG, &settings.jpegview, "view", "jpeg image"},
      {CT_VIDEO_MPEG, &settings.mpegview, "view", "MPEG video"},
      {CT_AUDIO_AU, &settings.audioview, "listen to", "audio file"},
  };
  for (const TypeViewer& v : viewers) {
    if (v.ctype == ctype && is_set(*v.command)) return &v;
  }
  return nullptr;
}

namespace {

// A mailcap entry's run on the file; what a copiousoutput entry writes is
// shown in the pager.
void run_mailcap_viewer(const MailcapEntry& entry, const std::string& type, const std::string& file,
                        MboxEntry* msg) {
  // A program that goes by the name's end gets a copy named as the entry says.
  std::optional<MadeFile> named;
  std::string path = file;
  if (!entry.suffix.empty()) {
    named.emplace(entry.suffix);
    if (!named->ok() || !stream_copy_file(file.c_str(), named->stream())) return;
    path = named->path();
  }
  if (!entry.copiousoutput) {
    run_mailcap(entry, path, type, "");  // the screen comes back as it was
    return;
  }
  MadeFile output;
  if (!output.ok()) return;
  run_mailcap(entry, path, type, output.path());
  stream_seek_end(output.stream());
  if (const MadeText* text = output.text(false, "")) pager_show_made(msg, *text);
}

}  // namespace

bool view_through_mailcap(const std::string& type, const std::string& path, MboxEntry* msg) {
  MailcapEntry entry;
  if (type.empty() || !find_mailcap_entry(type, false, path, entry)) return false;
  run_mailcap_viewer(entry, type, path, msg);
  return true;
}

void view_file(const std::string& type, int ctype, int encoding, const std::string& path,
               MboxEntry* msg) {
  if (const TypeViewer* v = encoding == TE_BASE64 ? type_viewer(ctype) : nullptr) {
    run_viewer((*v->command)->c_str(), path.c_str(), v->verb, v->noun);
    return;
  }
  if (view_through_mailcap(type, path, msg)) return;
  if (is_set(settings.miscview)) {
    run_viewer(settings.miscview->c_str(), path.c_str(), nullptr, nullptr);
    return;
  }
  std::string what = "  " + type;
  error_box(nullptr, {"No viewer is set up for", what.c_str()});
}

int show_made_text(MboxEntry* msg, const MadeText& text) {
  std::string line;
  if (settings.extpager != 0 && is_set(settings.pager) &&
      expand_command_template(line, *settings.pager, "", "", text.path) == TEMPLATE_OK) {
    run_with_screen(line.c_str(), true);
    return 0;
  }
  int result = pager_show_made(msg, text);
  full_window();
  return result;
}

}  // namespace morva
