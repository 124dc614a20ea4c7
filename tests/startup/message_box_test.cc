// The native message box, for real under the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/app/webview2.h"

// Last: Xlib defines names (Status) that the program's headers use.
#include <gdk/gdkx.h>

namespace vendoria::app {
namespace {

struct Seen {
  std::string title;
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::vector<int> responses;  // the buttons offered
};

// Answers the box with a real Enter key from the X server, as a user would.
constexpr int kPressEnter = -1000;

struct Script {
  int respond;  // a GtkResponseType, GTK_RESPONSE_DELETE_EVENT for closing the box, or kPressEnter
  Seen seen;
  bool found = false;
  int ticks_since_key = 0;
};

// Ticks of the 20 ms answer source between two Enter presses: display tests
// share one X server, and another test's window may take the focus between
// xdotool's focus and its key, so the key is pressed again while the box is up.
constexpr int kTicksBetweenKeys = 50;

gboolean AnswerBox(gpointer data) {
  auto* script = static_cast<Script*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(l->data);
    if (script->respond == kPressEnter && !gtk_widget_get_mapped(GTK_WIDGET(dialog))) break;
    if (script->found) {
      // Only a box still waiting for its Enter comes back here.
      if (++script->ticks_since_key < kTicksBetweenKeys) break;
    }
    script->ticks_since_key = 0;
    script->found = true;
    script->seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, "message-type", &script->seen.type, nullptr);
    script->seen.text = text ? text : "";
    g_free(text);
    for (int r : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
      if (gtk_dialog_get_widget_for_response(dialog, r)) script->seen.responses.push_back(r);
    }
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(dialog));
    if (script->respond == kPressEnter) {
      // xdotool runs beside the box's own loop, which must keep turning to
      // receive the key.
      std::string id = std::to_string(GDK_WINDOW_XID(w));
      const char* argv[] = {"xdotool", "windowfocus", "--sync", id.c_str(), "key", "Return", nullptr};
      GError* error = nullptr;
      if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                         nullptr, &error)) {
        ADD_FAILURE() << "xdotool: " << error->message;
        g_error_free(error);
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
      }
    } else if (script->respond == GTK_RESPONSE_DELETE_EVENT) {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      event->any.window = GDK_WINDOW(g_object_ref(w));
      gtk_main_do_event(event);
      gdk_event_free(event);
    } else {
      gtk_dialog_response(dialog, script->respond);
    }
    break;
  }
  g_list_free(windows);
  if (script->respond == kPressEnter) return G_SOURCE_CONTINUE;
  return script->found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean GiveUp(gpointer data) {
  *static_cast<bool*>(data) = true;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

TEST(ShowMessageBoxTest, StyleGivesButtonsAndIconAndTheAnswerIsTheButton) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  const std::vector<int> ok = {GTK_RESPONSE_OK};
  const std::vector<int> yes_no = {GTK_RESPONSE_YES, GTK_RESPONSE_NO};
  struct Case {
    uint32_t style;
    int respond;
    int want;
    GtkMessageType type;
    std::vector<int> buttons;
  };
  const Case cases[] = {
      {0x44, GTK_RESPONSE_YES, kIdYes, GTK_MESSAGE_INFO, yes_no},
      {0x44, GTK_RESPONSE_NO, kIdNo, GTK_MESSAGE_INFO, yes_no},
      {0x44, GTK_RESPONSE_DELETE_EVENT, kIdNo, GTK_MESSAGE_INFO, yes_no},
      {0x10, GTK_RESPONSE_OK, kIdOk, GTK_MESSAGE_ERROR, ok},
      {0x30, GTK_RESPONSE_DELETE_EVENT, kIdOk, GTK_MESSAGE_WARNING, ok},
      {0x21, GTK_RESPONSE_CANCEL, kIdCancel, GTK_MESSAGE_QUESTION, {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Script script{c.respond, {}, false};
    guint source = g_timeout_add(20, AnswerBox, &script);
    const std::string text = "WebView2 n’est toujours pas disponible.\n\nL’installer ?";
    EXPECT_EQ(show_message_box(text, c.style), c.want);
    if (!script.found) g_source_remove(source);
    ASSERT_TRUE(script.found);
    EXPECT_EQ(script.seen.title, "Bramwick Vendoria");
    EXPECT_EQ(script.seen.text, text);
    EXPECT_EQ(script.seen.type, c.type);
    EXPECT_EQ(script.seen.responses, c.buttons);
    // The box is gone once answered.
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(l->data));
    g_list_free(windows);
  }
}

TEST(ShowMessageBoxTest, EnterAnswersTheFirstButton) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default())) << "needs an X display";
  struct Case {
    uint32_t style;
    int want;
  };
  // The consent box (Yes/No) first: Enter must not decline the installation.
  const Case cases[] = {{0x44, kIdYes}, {0x43, kIdYes}, {0x21, kIdOk}, {0x10, kIdOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Script script{kPressEnter, {}, false};
    guint source = g_timeout_add(20, AnswerBox, &script);
    // Should the key never arrive, the box is closed rather than left open.
    bool gave_up = false;
    guint guard = g_timeout_add_seconds(10, GiveUp, &gave_up);
    EXPECT_EQ(show_message_box("Installer ?", c.style), c.want);
    if (!gave_up) g_source_remove(guard);
    g_source_remove(source);
    ASSERT_TRUE(script.found);
    EXPECT_FALSE(gave_up) << "the Enter key did not reach the box";
  }
}

TEST(ShowMessageBoxTest, TextThatIsNotUtf8IsShownWithReplacementCharacters) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  Script script{GTK_RESPONSE_OK, {}, false};
  g_timeout_add(20, AnswerBox, &script);
  EXPECT_EQ(show_message_box("a\xff" "b", 0x10), kIdOk);
  ASSERT_TRUE(script.found);
  EXPECT_EQ(script.seen.text, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace vendoria::app
