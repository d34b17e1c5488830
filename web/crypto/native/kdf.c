/* Reference key derivation over the system's native libsodium, used by the tests to
 * cross-check the WebAssembly build and by the benchmarks for a native baseline.
 *
 *   kdf pwhash HEX_INPUT HEX_SALT OPS MEM      -> Argon2id13, 32 bytes, hex
 *   kdf hkdf HEX_IKM HEX_SALT HEX_INFO LENGTH  -> HKDF-SHA-256 over native HMAC, hex
 *   kdf bench OPS MEM RUNS                     -> milliseconds per Argon2id run, one per line
 */
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Decodes a hex argument into a newly allocated buffer of strlen/2 bytes and writes the decoded
   length to len. At least one byte is allocated, so an empty string still yields a usable pointer.
   A decode failure prints "bad hex" and exits with status 2. */
static unsigned char *from_hex(const char *hex, size_t *len) {
    size_t n = strlen(hex) / 2;
    unsigned char *out = malloc(n ? n : 1);
    if (sodium_hex2bin(out, n ? n : 1, hex, strlen(hex), NULL, len, NULL) != 0) {
        fprintf(stderr, "bad hex\n");
        exit(2);
    }
    return out;
}

static void print_hex(const unsigned char *bytes, size_t len) {
    for (size_t i = 0; i < len; i++) printf("%02x", bytes[i]);
    printf("\n");
}

/* The extract step keys HMAC-SHA-256 with the salt over the IKM to get a 32-byte PRK. An empty
   salt is replaced by 32 zero bytes. */
static void hkdf_sha256(const unsigned char *ikm, size_t ikm_len, const unsigned char *salt,
                        size_t salt_len, const unsigned char *info, size_t info_len,
                        unsigned char *out, size_t out_len) {
    unsigned char zero[32] = {0};
    unsigned char prk[32];
    crypto_auth_hmacsha256_state st;
    if (salt_len == 0) {
        salt = zero;
        salt_len = sizeof zero;
    }
    crypto_auth_hmacsha256_init(&st, salt, salt_len);
    crypto_auth_hmacsha256_update(&st, ikm, ikm_len);
    crypto_auth_hmacsha256_final(&st, prk);

    /* Each expand block is HMAC(PRK, previous block || info || counter), with the counter starting
       at 1. For example, an out_len of 40 takes two blocks: all 32 bytes of the first block, then
       8 bytes of the second. */
    unsigned char t[32];
    size_t t_len = 0, done = 0;
    for (unsigned char i = 1; done < out_len; i++) {
        unsigned char counter = i;
        crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
        crypto_auth_hmacsha256_update(&st, t, t_len);
        crypto_auth_hmacsha256_update(&st, info, info_len);
        crypto_auth_hmacsha256_update(&st, &counter, 1);
        crypto_auth_hmacsha256_final(&st, t);
        /* The first block chains an empty previous block. From here on, each block feeds the full
           32 bytes of the one before it. */
        t_len = sizeof t;
        size_t take = out_len - done < 32 ? out_len - done : 32;
        memcpy(out + done, t, take);
        done += take;
    }
}

/* Uses the monotonic clock, so changes to the wall clock cannot distort the timings. Seconds and
   nanoseconds are combined into fractional milliseconds. */
static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
    if (sodium_init() < 0) return 1;
    if (argc == 6 && strcmp(argv[1], "pwhash") == 0) {
        size_t in_len, salt_len;
        unsigned char *in = from_hex(argv[2], &in_len);
        unsigned char *salt = from_hex(argv[3], &salt_len);
        unsigned char key[32];
        /* The salt must decode to exactly crypto_pwhash_SALTBYTES, and this is checked before
           hashing. OPS and MEM are read as decimal. A bad salt and a failed hash both exit with
           status 1. */
        if (salt_len != crypto_pwhash_SALTBYTES ||
            crypto_pwhash(key, sizeof key, (const char *)in, in_len, salt,
                          strtoull(argv[4], NULL, 10), strtoull(argv[5], NULL, 10),
                          crypto_pwhash_ALG_ARGON2ID13) != 0) {
            fprintf(stderr, "pwhash failed\n");
            return 1;
        }
        print_hex(key, sizeof key);
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "hkdf") == 0) {
        size_t ikm_len, salt_len, info_len, out_len = strtoul(argv[5], NULL, 10);
        unsigned char *ikm = from_hex(argv[2], &ikm_len);
        unsigned char *salt = from_hex(argv[3], &salt_len);
        unsigned char *info = from_hex(argv[4], &info_len);
        /* At least one byte is allocated, so a LENGTH of 0 prints just an empty line. */
        unsigned char *out = malloc(out_len ? out_len : 1);
        hkdf_sha256(ikm, ikm_len, salt, salt_len, info, info_len, out, out_len);
        print_hex(out, out_len);
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "bench") == 0) {
        unsigned long long ops = strtoull(argv[2], NULL, 10);
        size_t mem = strtoull(argv[3], NULL, 10);
        int runs = atoi(argv[4]);
        /* The salt has its first byte set to 1 and the rest zero. Together with the fixed 14-byte
           password, which includes an embedded NUL, every run hashes identical input. */
        unsigned char salt[crypto_pwhash_SALTBYTES] = {1};
        unsigned char key[32];
        for (int i = 0; i < runs; i++) {
            double t0 = now_ms();
            if (crypto_pwhash(key, sizeof key, "bench\0password", 14, salt, ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
                return 1;
            printf("%.2f\n", now_ms() - t0);
            /* Flushing makes each timing visible as soon as it finishes, even when stdout is a
               pipe. */
            fflush(stdout);
        }
        return 0;
    }
    /* Any other mode or argument count ends up here and exits with status 2. */
    fprintf(stderr, "usage: kdf pwhash|hkdf|bench ...\n");
    return 2;
}
