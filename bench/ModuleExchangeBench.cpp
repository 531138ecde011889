// Host CPU of one encrypted module exchange through the library, against
// OpenSSL's SM4-CBC of the same payloads alone.
//
// One exchange is what the library does around the transport call: compose
// the module command, encrypt its payload under the session key, frame it
// with sync bytes, length and CRC-16, put the vendor tag around it; then take
// the module's encrypted answer apart again (vendor tag, CRC, decryption,
// status byte) and turn the status into a return code. The baseline encrypts
// the same command payload and decrypts the same answer payload with
// OpenSSL's EVP interface and nothing else.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "COSCommon.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdProtocal_WBFKey.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ModuleFrame.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "Protocols/RecvParser_SModule.h"

namespace {

constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint8_t kIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                             0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
constexpr uint8_t kCommand = 0x31;       // a capture poll
constexpr uint64_t kFrameBufferBytes = 102400;

// The sizes: a capture poll with its answer, a list read, a template-sized
// transfer. Command data and answer data of each size.
void Sizes(benchmark::internal::Benchmark* bench) {
    for (int size : {16, 256, 4096}) bench->Arg(size);
}

void Die(const char* what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

// The module's encrypted answer to a command: status 0 and `dataLen` bytes,
// in the vendor tag frame the module sends back.
std::vector<uint8_t> ModuleAnswer(CmdProtocal_WBFKey& protocol, const CmdCryptParam& crypt,
                                  ProtocalParam_WBFKey& param, uint64_t dataLen) {
    std::vector<uint8_t> data(dataLen, 0x3C);
    CmdSet_SModule answer;
    if (answer.compose(0x00, data.data(), data.size()) != OK) Die("answer compose");
    std::vector<uint8_t> frame(kFrameBufferBytes);
    uint64_t len = frame.size();
    if (protocol.wrapCmd(&crypt, &param, &answer, frame.data(), &len) != OK) Die("answer frame");
    frame.resize(len);
    return frame;
}

void SetUpCrypt(CmdCryptParam& crypt) {
    if (!crypt.allocateBuffers() || !crypt.setKey(kKey, sizeof kKey) || !crypt.setIv(kIv, sizeof kIv))
        Die("crypt parameters");
}

void BM_LibraryExchange(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    CmdCryptParam crypt;
    SetUpCrypt(crypt);
    CmdProtocal_WBFKey protocol;
    ProtocalParam_WBFKey param;
    const std::vector<uint8_t> answer = ModuleAnswer(protocol, crypt, param, size);
    std::vector<uint8_t> commandData(size, 0xA5);
    std::vector<uint8_t> frame(kFrameBufferBytes);
    CmdSet_SModule reply;
    if (reply.resetInData() != OK) Die("reply buffer");

    for (auto _ : state) {
        CmdSet_SModule request;
        request.compose(kCommand, commandData.data(), commandData.size());
        uint64_t len = frame.size();
        uint32_t rc = protocol.wrapCmd(&crypt, &param, &request, frame.data(), &len);
        benchmark::DoNotOptimize(frame.data());
        reply.m_inDataLen = kFrameBufferBytes;
        rc |= protocol.unwrapCmd(&crypt, &param, answer.data(), answer.size(), &reply);
        rc |= RecvParser_SModule::receiveData2COSRet(reply.m_status);
        if (rc != OK) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply.m_inData);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}
BENCHMARK(BM_LibraryExchange)->Apply(Sizes);

// One SM4-CBC pass with PKCS#7 padding through a fresh EVP context, as a
// caller of OpenSSL that encrypts one message does; the cipher is fetched
// once, as OpenSSL 3 advises.
int Sm4Cbc(const uint8_t* in, int inLen, uint8_t* out, bool encrypt) {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int tail = 0;
    const int ok = ctx != nullptr && cipher != nullptr &&
                   EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, encrypt ? 1 : 0) == 1 &&
                   EVP_CipherUpdate(ctx, out, &len, in, inLen) == 1 && EVP_CipherFinal_ex(ctx, out + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? len + tail : -1;
}

void BM_OpenSslSm4CbcAlone(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    // The same plaintexts as the exchange: command byte and data, status byte and data.
    std::vector<uint8_t> command(static_cast<size_t>(size) + 1, 0xA5);
    command[0] = kCommand;
    std::vector<uint8_t> answerPlain(static_cast<size_t>(size) + 1, 0x3C);
    answerPlain[0] = 0x00;
    std::vector<uint8_t> answerCipher(answerPlain.size() + 16);
    const int answerLen = Sm4Cbc(answerPlain.data(), static_cast<int>(answerPlain.size()), answerCipher.data(), true);
    if (answerLen < 0) Die("OpenSSL SM4-CBC");
    std::vector<uint8_t> out(command.size() + 32);

    for (auto _ : state) {
        int rc = Sm4Cbc(command.data(), static_cast<int>(command.size()), out.data(), true);
        rc |= Sm4Cbc(answerCipher.data(), answerLen, out.data(), false);
        if (rc < 0) {
            state.SkipWithError("OpenSSL SM4-CBC failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_OpenSslSm4CbcAlone)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    std::vector<benchratio::Ratio> ratios;
    for (const char* size : {"16", "256", "4096"}) {
        benchratio::Ratio ratio;
        ratio.label = std::string("module exchange / OpenSSL SM4-CBC alone, ") + size + " B each way";
        ratio.subject = std::string("BM_LibraryExchange/") + size;
        ratio.baseline = std::string("BM_OpenSslSm4CbcAlone/") + size;
        ratio.target = 2.0;
        ratios.push_back(ratio);
    }
    return benchratio::runWithRatios(argc, argv, ratios);
}
