// How the parts of the host library reach each other: host.cpp (start-up, the window, the hooks,
// quitting), scheme.cpp (the private origin), bridge.cpp (the command bridge) and view.cpp (the
// web view). Not for facilities: they use host.h.
#pragma once

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quillox {

// scheme.cpp
std::string origin_prefix();  // "quillox://localhost/"
bool is_app_uri(const char* uri);
void register_app_scheme(WebKitWebContext* context);
void set_service_url(std::string url);  // before the view is created

// bridge.cpp: a content manager whose handler and script the pages of a view that follows it
// get only when they call the host.
WebKitUserContentManager* new_bridge_content_manager();
void follow_loads(WebKitWebView* view);

// view.cpp: the one web view, not yet loading anything.
WebKitWebView* create_view(bool automation);

}  // namespace quillox
