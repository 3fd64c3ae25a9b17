#include "cmd/manpage/manpage.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace cmd::manpage {
namespace {

using platform::cli::Command;

constexpr size_t kTabWidth = 8;

// What the page says beyond the commands, in the order of man-pages(7): exit
// status, environment, files, examples.
constexpr std::string_view kTrailer = R"ROFF(.SH EXIT STATUS
.TP
.B 0
The command succeeded, or help was printed;
.B flow start \-\-wait
and
.B flow wait
end with 0 only when every run they waited for ended with all its tasks
FINISHED or SUCCEEDED.
.TP
.B 1
The command failed, after the error has been reported on standard error (for
.BR "flow start \-\-wait" " and " "flow wait" ,
such as one with no flow to start, a flow without a run to wait for, or a run
ID that the service does not know; or for
.BR "auth status" ,
a configuration that lacks what is needed). A mistyped command after a group
(with suggestions) ends with 1 too, and so does output that cannot be written
(a full disk), whatever else the command came to: that status wins over 2, 3,
130 and 143.
.TP
.B 2
.BR "flow start \-\-wait" " and " "flow wait" :
a run ended otherwise than with all its tasks FINISHED or SUCCEEDED (FAILED,
KILLED, LOST and so on; the report names that state and, under the run's
line, its tasks that did not succeed), or a start made no run to follow.
.BR "auth status" :
no valid token is cached (its token line says why).
.TP
.B 3
.BR "flow start \-\-wait" " and " "flow wait" :
the time given with \-\-timeout passed before the runs ended; the report of
every flow is still printed, and the runs go on.
.TP
.B 130
.BR "flow start \-\-wait" " and " "flow wait" :
the wait was interrupted (SIGINT); the flows keep running.
.TP
.B 143
.BR "flow start \-\-wait" ", " "flow wait" " and " "flow status \-\-watch" :
ended by SIGTERM (as when a CI job is cancelled); a wait still prints the
report of every flow, and the runs go on.
.PP
A wait that ends before every run has (an error after the first start, the
time\-out, a signal) still prints the report of the runs started or followed,
names those that keep going and the
.B flow stop
command that would stop them, with \-\-config and \-\-context when they were
chosen by flag or variable (after
.BR "flow wait \-\-run" ,
which knows runs only by their IDs, the runs alone). Any other run ended by SIGINT, SIGTERM, SIGHUP
or SIGPIPE first removes every temporary file and directory it made, then
ends by that signal (status 128 plus the signal's number).
.SH ENVIRONMENT
.TP
.B VEDOREZ_CONFIG
The configuration file, when \-\-config is not given (the flag wins).
.TP
.B VEDOREZ_CONTEXT
The context of the configuration file to use, when \-\-context is not given
(the flag wins); otherwise the file's current\-context, else default.
.TP
.B NIMB_AUTH.PROVIDER_URL, NIMB_AUTH.BASE_URL, NIMB_AUTH.CLIENT_ID, NIMB_AUTH.CLIENT_SECRET, NIMB_LOGGER.LEVEL
Override the key of the configuration file that they name, when the file
defines it (the auth keys: those of the chosen context). Each may also be
written with underscores, as shells can set it
.RB ( NIMB_AUTH_BASE_URL );
when both are set, the dotted one wins. A value of the file may also name
variables as $NAME or ${NAME}, which keeps the client secret out of the file.
.B config view
shows where each value came from.
.TP
.B TMPDIR
The directory of the token cache and of temporary files (/tmp when unset).
.TP
.B HTTPS_PROXY, HTTP_PROXY, NO_PROXY, SSL_CERT_FILE, SSL_CERT_DIR
Proxies and certificate authorities of the requests.
.TP
.B VEDOREZ_HTTP_RETRIES
How many times a request is repeated after a transient failure (default 3;
0: never). GET requests are repeated after a transport failure (over HTTP/2
also a stream reset, a GOAWAY or a framing error) and after 429,
502, 503 and 504; other methods only when the connection failed before any of
the request was sent. Waits start near 0.5 s and double, each at most 10 s;
Retry-After is honoured up to 60 s.
.TP
.B VEDOREZ_HTTP_STALL_SECONDS
A transfer in which no byte moves for this many seconds fails (default 60;
0: no limit).
.TP
.B VEDOREZ_HTTP_PARALLEL
How many requests \fBflow status\fR (also with \fB\-\-watch\fR, and the polls
of \fB\-\-wait\fR) keeps in flight at once when it looks up many flows. Unset:
over HTTP/1.1 at most 8 connections, one request each at a time; over HTTP/2
one connection carrying as many requests as the server allows, at most 100.
Set (at most 64; 1: one after another): that many requests in flight, over at
most as many connections.
.TP
.B VEDOREZ_MIN_INTERVAL
The shortest \-\-interval that a wait or a watch accepts (default 1s), such as
100ms for a service on the same machine.
A value of these VEDOREZ_ settings that cannot be read is ignored with a
warning naming the variable, its value and what is used instead.
.TP
.B NO_COLOR
When set, log lines on a terminal are not coloured.
.TP
.B NIMB_INTERNAL_DEBUG_ON
When set, the loading of the configuration is traced on standard error.
.SH FILES
.TP
.I $HOME/.nimb/vedorez.yml, ./vedorez.yml, /etc/nimb/vedorez.yml
The configuration file, the first one found in this order (the extensions
json, toml, yaml, yml, properties, props, prop and hcl are tried in each
directory, and the content is YAML whatever the extension), unless
\-\-config or VEDOREZ_CONFIG names one. Keys: auth.provider_url,
auth.base_url, auth.client_id, auth.client_secret and logger.level; every
value is text as written. Several clusters: a map contexts of named
sections, each with its own auth keys, and current\-context naming the one
to use; an auth section beside them is the context default. A key that no
setting reads is warned about, naming the nearest one that does. A file found
by the search is read only when it is a regular file (anything else is skipped
with a warning); a named one may be a pipe, and at most 1 MiB of it is read.
.TP
.I $HOME/.nimb/vedorez.env, ./vedorez.env, /etc/nimb/vedorez.env, ./.env
Environment files, loaded in this order; a variable already set is kept. Only
regular files are read; anything else is skipped with a warning.
.TP
.I $TMPDIR/vedorez_*, $TMPDIR/vedorez_*.lock
The sealed cache of the access token, one file per client and context
(vedorez_\fIID\fR for the context default, vedorez_\fIID\fR_\fIcontext\fR for
any other), and its lock file. Both are used only when they are regular files of the user's own (the
cache also with mode 0600 and at most 64 KiB); anything else there makes
every command fail at once, naming the file.
.B auth status
shows the path and
.B auth logout
removes both (those of every context with \-\-all).
.SH EXAMPLES
Log in once, then see which service the token is for and until when it is
valid:
.PP
.in +4n
.EX
$ vedorez auth init
$ vedorez auth status
.EE
.in
.PP
Two clusters in one configuration file, staging the one used unless
\-\-context or VEDOREZ_CONTEXT names the other:
.PP
.in +4n
.EX
contexts:
  staging:
    auth:
      provider_url: https://login.example.com/oauth2/default
      base_url: https://staging.nimb.example.com/api
      client_id: jobs\-ci\-0a1b2c3d4e5f
      client_secret: ${NIMB_CLIENT_SECRET}
  prod:
    auth:
      provider_url: https://login.example.com/oauth2/default
      base_url: https://nimb.example.com/api
      client_id: jobs\-ci\-0a1b2c3d4e5f
      client_secret: ${NIMB_PROD_SECRET}
current\-context: staging
.EE
.in
.PP
.in +4n
.EX
$ vedorez config contexts
$ vedorez \-\-context prod flow status \-p sales
$ vedorez config view \-\-context prod
.EE
.in
.PP
Create a project and import a directory that holds its flows (under
.IR .flow/ )
and the scripts they run:
.PP
.in +4n
.EX
$ vedorez project create sales
$ vedorez project import sales \-\-dir ./sales
.EE
.in
.PP
See which task of a flow's latest run failed, then the tasks of a run by the
ID that
.B flow getrun
printed, tab\-separated for a script:
.PP
.in +4n
.EX
$ vedorez flow tasks \-p sales nightly
$ vedorez flow tasks \-\-run run\-8f2c41d07a93b5e6 | cut \-f 1,2
.EE
.in
.PP
In a CI job, with one configuration file per cluster and the secret from
the CI's store in the variable the file names
.RI ( "client_secret: ${NIMB_CLIENT_SECRET}" ),
start two flows, wait at most 45 minutes for their runs, and fail the job
unless both succeed (a pipeline that waits in a later step keeps the run IDs
that a short \-\-wait \-\-json reports and waits with
.BR "flow wait \-\-run" ,
so that a run started meanwhile by someone else is not followed):
.PP
.in +4n
.EX
export VEDOREZ_CONFIG=ci/vedorez\-prod.yml
vedorez auth init
vedorez flow start \-p sales \-\-wait \-\-timeout 45m nightly weekly
status=$?   # 0 succeeded, 2 a run failed, 3 timed out
vedorez auth logout
exit $status
.EE
.in
.PP
The later step, waiting for exactly the runs in the file
.IR run\-ids :
.PP
.in +4n
.EX
vedorez flow wait \-\-run \-\-timeout 45m $(cat run\-ids)
.EE
.in
.PP
The same, leaving a JUnit XML report of the runs for the CI to show beside
its tests (GitLab's
.IR "artifacts:reports:junit" ),
written at every end of the wait (0, 1 once the runs are known, 2, 3, 130,
143): a test case per run, a failure naming the tasks that did not succeed,
skipped for a run still going:
.PP
.in +4n
.EX
vedorez flow start \-p sales \-\-wait \-\-timeout 45m \-\-junit flows.xml nightly weekly
.EE
.in
)ROFF";

// Text for a filled line or a macro argument.
std::string RoffInline(std::string_view text) {
  std::string verbatim = RoffVerbatim(text);
  while (!verbatim.empty() && verbatim.back() == '\n') verbatim.pop_back();
  return verbatim;
}

bool Listed(const Command& cmd) {
  const bool root_help =
      cmd.Parent() != nullptr && cmd.Parent()->Parent() == nullptr && cmd.Name() == "help";
  return cmd.Available() || root_help;
}

// The commands under `cmd` that help lists, depth first, by name.
void Collect(const Command& cmd, std::vector<const Command*>& into) {
  std::vector<const Command*> children;
  for (const auto& child : cmd.Children()) {
    if (Listed(*child)) children.push_back(child.get());
  }
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (const Command* child : children) {
    into.push_back(child);
    Collect(*child, into);
  }
}

// What `<path> --help` prints.
std::string HelpText(Command& root, const Command& cmd) {
  platform::cli::Args args;
  for (const Command* up = &cmd; up->Parent() != nullptr; up = up->Parent()) {
    args.insert(args.begin(), up->Name());
  }
  args.push_back("--help");
  std::ostringstream out, err;
  (void)platform::cli::Execute(root, args, out, err);
  return out.str();
}

std::string Verbatim(std::string_view text) { return ".nf\n" + RoffVerbatim(text) + ".fi\n"; }

}  // namespace

std::string RoffVerbatim(std::string_view text) {
  std::string out;
  size_t column = 0;
  for (char c : text) {
    if (column == 0 && (c == '.' || c == '\'')) out += "\\&";
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '~':
        out += "\\(ti";
        break;
      case '^':
        out += "\\(ha";
        break;
      case '\t': {
        const size_t next = (column / kTabWidth + 1) * kTabWidth;
        out.append(next - column, ' ');
        column = next;
        continue;
      }
      case '\n':
        out += '\n';
        column = 0;
        continue;
      default:
        out += c;
    }
    ++column;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string ManPage(Command& root, std::string_view version, std::string_view date) {
  const std::string root_help = HelpText(root, root);
  std::vector<const Command*> commands;
  Collect(root, commands);

  std::string page;
  page += ".\\\" The manual page of vedorez, made from its command tree. Do not edit.\n";
  page += ".TH VEDOREZ 1 \"" + RoffInline(date) + "\" \"vedorez " + RoffInline(version) +
          "\" \"User Commands\"\n";
  page += ".SH NAME\n" + root.Name() + " \\- " + RoffInline(root.short_description) + "\n";
  page += ".SH SYNOPSIS\n.B " + root.Name() + "\n.RI [ command ]\n.RI [ flags ]\n";
  page += ".SH DESCRIPTION\n" + Verbatim(root_help);
  page += ".SH COMMANDS\n";
  page += "Each command below with the help it prints for\n.BR \\-\\-help .\n";
  for (const Command* cmd : commands) {
    page += ".SS \"" + RoffInline(cmd->CommandPath()) + "\"\n";
    page += Verbatim(HelpText(root, *cmd));
  }
  page += kTrailer;
  return page;
}

}  // namespace cmd::manpage
