# Deployment constants shared by every program of one deployment (and by the
# desktop peer and the local cloud). Defaults point at the local cloud.
# Labels are fixed-length ASCII; BuildConstants.h checks their lengths.
set(TAVRIN_ENVIRONMENT "tavrin-local-cloud-0001:br-local-main-0001:v1" CACHE STRING "Deployment identifier (project:branch:v1)")
set(TAVRIN_APP_GROUP "group.app.tavrin" CACHE STRING "App group identifier")
set(TAVRIN_CLOUD_ORIGIN "https://127.0.0.1:8443" CACHE STRING "Origin of the backend (auth + REST)")
set(TAVRIN_AUTH_BASE "${TAVRIN_CLOUD_ORIGIN}/auth/" CACHE STRING "Auth service base URL")
set(TAVRIN_RPC_BASE "${TAVRIN_CLOUD_ORIGIN}/rest/v1/rpc" CACHE STRING "Base of the remote procedures")
set(TAVRIN_RELAY_ORIGIN "https://127.0.0.1:8444" CACHE STRING "Origin of the relay (https, no path)")

# Not a cache variable: the version follows project(VERSION) on every configure.
set(TAVRIN_APP_VERSION "${PROJECT_VERSION}")

set(TAVRIN_HISTORY_FILE_LABEL "tavrin.history.1" CACHE STRING "History file associated data (16 bytes)")
set(TAVRIN_BLOB_LABEL "tvblob.1" CACHE STRING "Image blob associated data prefix (8 bytes)")
set(TAVRIN_CONTENT_TOKEN_LABEL "tavrin.content-token.v1:" CACHE STRING "Content token domain (24 bytes)")
set(TAVRIN_VAULT_EVENT_LABEL "vault-check" CACHE STRING "Vault event label (11 bytes)")
set(TAVRIN_VAULT_PROOF "tavrin.vault.proof.v1:ok" CACHE STRING "Vault proof constant (24 bytes)")
set(TAVRIN_DEVICE_PROFILE_LABEL "profile" CACHE STRING "Device profile event label (7 bytes)")
set(TAVRIN_ORIGIN_LABEL "origin:" CACHE STRING "Origin event label (7 bytes)")
set(TAVRIN_METADATA_PREFIX "meta:" CACHE STRING "Metadata event prefix (5 bytes)")
set(TAVRIN_PAIRING_CONTEXT_LABEL "tavrin.pairing.context.v2:" CACHE STRING "Pairing context label (26 bytes)")
set(TAVRIN_REQUEST_SIGNING_LABEL "tavrin.pairing.request.v2:" CACHE STRING "Request signing label (26 bytes)")
set(TAVRIN_REQUEST_KEY_LABEL "tavrin.pairing.request-key:" CACHE STRING "Request key label (27 bytes)")
set(TAVRIN_JOIN_LABEL "join.v2" CACHE STRING "Join label (7 bytes)")
set(TAVRIN_MAIL_IDENTITY_LABEL "tavrin.mail.id1" CACHE STRING "Mail identity version label (15 bytes, a line feed is added)")

set(TAVRIN_INBOX_FILE_LABEL "tavrin.verification.inbox.v1" CACHE STRING "Code inbox file associated data (28 bytes)")
set(TAVRIN_VERIFICATION_LABEL "tavrin.verification.context.v1:" CACHE STRING
    "Verification associated-data context (31 bytes; a line feed is appended)")
set(TAVRIN_MAIL_RECIPIENT_SALT "tavrin.mail.recipient-envelope.v1" CACHE STRING "Mail envelope key salt (33 bytes)")
set(TAVRIN_CODE_DIGEST_LABEL "tavrin.codes.v1:" CACHE STRING "Code digest label (16 bytes)")
set(TAVRIN_MAIL_MESSAGE_LABEL "tavrin.verification.message.v1" CACHE STRING "Mail message digest label (30 bytes)")
set(TAVRIN_MAIL_COMPATIBILITY_LABEL "tavrin.mail.compat.v1:" CACHE STRING "Mail compatibility digest label (22 bytes)")
set(TAVRIN_MAIL_ADDRESS_LABEL "tavrin.address.1" CACHE STRING "Mail address digest label (16 bytes)")
set(TAVRIN_CODE_RECORD_KIND "code" CACHE STRING "Code record associated-data kind (4 bytes)")
set(TAVRIN_MAILBOX_SECRET_KIND "mail-secret" CACHE STRING "Mailbox secret associated-data kind (11 bytes)")
set(TAVRIN_MAILBOX_METADATA_KIND "mail-metadata" CACHE STRING "Mailbox metadata associated-data kind (13 bytes)")

configure_file(${PROJECT_SOURCE_DIR}/Platform/System/BuildConstants.h.in
               ${PROJECT_BINARY_DIR}/generated/BuildConstants.h @ONLY)
