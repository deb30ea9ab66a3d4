package com.qv.AzureLibrary;

import static com.qv.AzureLibrary.TestSupport.assertError;
import static com.qv.AzureLibrary.TestSupport.assertOk;
import static com.qv.AzureLibrary.TestSupport.randomBytes;
import static com.qv.AzureLibrary.TestSupport.unique;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qv.QVCloudPluginInterface.ERRORID;

import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Entra ID credentials against Azurite with its OAuth check (HTTPS,
 * "--oauth basic": token lifetime, issuer and audience checked) and a token
 * service of the test's own on loopback (see {@link TestTokenService}).
 */
class EntraIdTest {
    private static AzuriteServer azurite;
    private static TestTokenService tokens;
    private static Path dir;
    private static Path p12;
    private static Path pem;

    @BeforeAll
    static void start() throws Exception {
        azurite = AzuriteServer.oauth();
        tokens = new TestTokenService();
        dir = Files.createTempDirectory("entra-test");
        p12 = dir.resolve("principal.p12");
        Process keytool = new ProcessBuilder(Path.of(System.getProperty("java.home"), "bin", "keytool").toString(),
                                             "-genkeypair", "-alias", "principal", "-keyalg", "RSA", "-keysize", "2048",
                                             "-dname", "CN=qv-test-principal", "-validity", "2", "-storetype",
                                             "PKCS12", "-keystore", p12.toString(), "-storepass", "p12-pass")
            .redirectErrorStream(true).start();
        keytool.getInputStream().readAllBytes();
        assertTrue(keytool.waitFor(60, TimeUnit.SECONDS) && keytool.exitValue() == 0, "keytool");
        KeyStore ks = KeyStore.getInstance("PKCS12");
        try (InputStream in = Files.newInputStream(p12)) {
            ks.load(in, "p12-pass".toCharArray());
        }
        X509Certificate cert = (X509Certificate) ks.getCertificate("principal");
        PrivateKey key = (PrivateKey) ks.getKey("principal", "p12-pass".toCharArray());
        pem = dir.resolve("principal.pem");
        Base64.Encoder mime = Base64.getMimeEncoder(64, "\n".getBytes(StandardCharsets.US_ASCII));
        Files.writeString(pem, "-----BEGIN CERTIFICATE-----\n" + mime.encodeToString(cert.getEncoded())
            + "\n-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\n" + mime.encodeToString(key.getEncoded())
            + "\n-----END PRIVATE KEY-----\n");
        tokens.certificateKey = cert.getPublicKey();
    }

    @AfterAll
    static void stop() throws Exception {
        tokens.close();
        try (var files = Files.walk(dir)) {
            files.sorted(java.util.Comparator.reverseOrder()).forEach(f -> f.toFile().delete());
        }
    }

    /** The connection string of the OAuth Azurite's account with that container and these credential keys. */
    private static String connection(String container, String credential) {
        return "BlobEndpoint=" + azurite.endpoint() + ";Container=" + container + ";" + credential;
    }

    private static String servicePrincipal(String how) {
        return "Authentication=" + how + ";TenantId=" + TestTokenService.TENANT + ";ClientId=" + TestTokenService.CLIENT
            + ";AuthorityHost=" + tokens.authorityHost();
    }

    /** Writes, reads back, lists and deletes an object; the library is connected already. */
    private static void roundTrip(QVAzurePlugInLibrary l, String what) {
        String name = unique("entra/");
        byte[] data = randomBytes(5000, name.hashCode());
        assertOk(l.WriteObject(name, data, data.length), what + ": WriteObject");
        byte[] back = new byte[data.length];
        assertOk(l.ReadObject(name, back, back.length, 0), what + ": ReadObject");
        assertArrayEquals(data, back, what);
        assertEquals(1, l.GetObjectSubList(name).metaDat.length, what + ": GetObjectSubList");
        assertOk(l.DeleteObjectByName(name), what + ": DeleteObjectByName");
        assertFalse(l.IsObjectExist(name).isExist, what);
    }

    @Test
    void aServicePrincipalWithASecretWorksWithOneCachedToken() {
        tokens.calls.clear();
        String container = TestSupport.uniqueContainer("entra");
        try (TestSupport.LogCapture log = new TestSupport.LogCapture()) {
            QVAzurePlugInLibrary l = TestSupport.connected(connection(
                container, servicePrincipal("ClientSecret") + ";ClientSecret=" + TestTokenService.SECRET));
            roundTrip(l, "client secret");
            assertOk(l.DeleteContainer(), "DeleteContainer");
            l.AzureDeInit();
            assertEquals(1, tokens.callsTo("/oauth2/v2.0/token"), "one token for every request");
            assertEquals(TestTokenService.SECRET, tokens.calls.get(0).params.get("client_secret"));
            assertTrue(log.with("Entra ID (client secret, tenant " + TestTokenService.TENANT).size() == 1,
                       log.lines().toString());
            for (String line : log.lines()) {
                assertFalse(line.contains(TestTokenService.SECRET) || line.contains("eyJ"), "a secret logged: " + line);
            }
        }
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"p12", "pem"})
    void aServicePrincipalWithACertificateSignsItsAssertion(String form) {
        tokens.calls.clear();
        String container = TestSupport.uniqueContainer("entracert");
        String cert = form.equals("p12") ? "ClientCertificatePath=" + p12 + ";ClientCertificatePassword=p12-pass"
            : "ClientCertificatePath=" + pem;
        QVAzurePlugInLibrary l = TestSupport.connected(connection(container, servicePrincipal("ClientCertificate")
                                                                              + ";" + cert));
        roundTrip(l, "certificate (" + form + ")");
        TestSupport.dropContainer(l);
        TestTokenService.Call call = tokens.calls.get(0);
        assertEquals("urn:ietf:params:oauth:client-assertion-type:jwt-bearer", call.params.get("client_assertion_type"));
        assertFalse(call.params.containsKey("client_secret"));
    }

    @ParameterizedTest(name = "client id: {0}")
    @ValueSource(strings = {"", "user-assigned-0001"})
    void aManagedIdentityThroughTheInstanceMetadataService(String clientId) {
        tokens.calls.clear();
        String container = TestSupport.uniqueContainer("entraimds");
        QVAzurePlugInLibrary l = TestSupport.connected(connection(
            container, "Authentication=ManagedIdentity;ManagedIdentityEndpoint=" + tokens.imdsUrl()
                + (clientId.isEmpty() ? "" : ";ClientId=" + clientId)));
        roundTrip(l, "managed identity");
        TestSupport.dropContainer(l);
        assertEquals(1, tokens.callsTo("/metadata/identity/oauth2/token"));
        assertEquals(clientId.isEmpty() ? null : clientId, tokens.calls.get(0).params.get("client_id"));
    }

    /** App Service's identity endpoint, found by the library in the environment as the platform sets it. */
    @Test
    void anAppServiceManagedIdentityFromTheEnvironment() throws Exception {
        tokens.calls.clear();
        String container = TestSupport.uniqueContainer("entraapp");
        Path testClasses = Path.of(EntraProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        List<String> cmd = new ArrayList<>();
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        for (String p : new String[] {"javax.net.ssl.trustStore", "javax.net.ssl.trustStorePassword",
                                      "javax.net.ssl.trustStoreType"}) {
            cmd.add("-D" + p + "=" + System.getProperty(p));
        }
        cmd.addAll(List.of("-cp", System.getProperty("qv.library.jar") + File.pathSeparator + testClasses,
                           EntraProbe.class.getName(), connection(container, "Authentication=ManagedIdentity")));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        pb.environment().put("IDENTITY_ENDPOINT", tokens.appServiceUrl());
        pb.environment().put("IDENTITY_HEADER", TestTokenService.IDENTITY_HEADER);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS));
        assertEquals("init=0 write=0 read=0 same=true delete=0", out);
        assertEquals(1, tokens.callsTo("/msi/token"), "App Service's endpoint, with its header");
    }

    /** The federated token is read from its file for every token: a renewed file is what goes next. */
    @Test
    void aWorkloadIdentityPresentsItsFederatedTokenFile() throws Exception {
        tokens.calls.clear();
        Path file = dir.resolve("federated-token");
        Files.writeString(file, "federated-token-1\n");
        tokens.federatedToken = "federated-token-1";
        tokens.lifetime = 4;
        try {
            String container = TestSupport.uniqueContainer("entrawl");
            QVAzurePlugInLibrary l = TestSupport.connected(connection(
                container, servicePrincipal("WorkloadIdentity") + ";FederatedTokenFile=" + file));
            roundTrip(l, "workload identity");
            Files.writeString(file, "federated-token-2");
            tokens.federatedToken = "federated-token-2";
            Thread.sleep(2500); // past half the token's life: the next request fetches a new one
            roundTrip(l, "workload identity, renewed file");
            TestSupport.dropContainer(l);
            assertTrue(tokens.calls.stream().anyMatch(c -> "federated-token-2".equals(c.params.get("client_assertion"))),
                       "the renewed file was presented");
        } finally {
            tokens.federatedToken = null;
            tokens.lifetime = 3600;
        }
    }

    /**
     * Tokens of 4 s, half of which is left when a new one is fetched: seven
     * seconds of requests go through (Azurite refuses an expired token), on a
     * handful of tokens, not one per request.
     */
    @Test
    void tokensAreFetchedAnewBeforeTheyExpire() throws Exception {
        tokens.calls.clear();
        tokens.lifetime = 4;
        try {
            String container = TestSupport.uniqueContainer("entrarefresh");
            QVAzurePlugInLibrary l = TestSupport.connected(connection(
                container, servicePrincipal("ClientSecret") + ";ClientSecret=" + TestTokenService.SECRET));
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(7);
            int requests = 0;
            while (System.nanoTime() < end) {
                assertOk(l.WriteObject(unique("refresh/"), new byte[10], 10), "WriteObject at request " + requests);
                ++requests;
                Thread.sleep(100);
            }
            TestSupport.dropContainer(l);
            long fetched = tokens.callsTo("/oauth2/v2.0/token");
            assertTrue(fetched >= 3 && fetched <= 6, fetched + " tokens for " + requests + " requests");
        } finally {
            tokens.lifetime = 3600;
        }
    }

    /** A busy token endpoint (503) is asked again, as the storage service would be. */
    @Test
    void aBusyTokenEndpointIsAskedAgain() {
        tokens.calls.clear();
        tokens.busy.set(2);
        QVAzurePlugInLibrary l = TestSupport.connected(connection(
            TestSupport.uniqueContainer("entrabusy"), servicePrincipal("ClientSecret") + ";ClientSecret="
                + TestTokenService.SECRET + ";RetryBaseDelayMillis=10;RetryMaxDelayMillis=20"));
        TestSupport.dropContainer(l);
        assertEquals(3, tokens.callsTo("/oauth2/v2.0/token"));
    }

    /** Refusals by the token endpoint and by the service name their cause; nothing secret is logged. */
    @Test
    void refusalsNameTheirCause() {
        try (TestSupport.LogCapture log = new TestSupport.LogCapture()) {
            assertError(ERRORID.AUTHENTICATION_FAILED, TestSupport.newLibrary().AzureInit(connection(
                "entrawrong", servicePrincipal("ClientSecret") + ";ClientSecret=not-the-secret"), ""), "wrong secret");
            assertEquals(1, log.with("AADSTS7000215").size(), log.lines().toString());

            tokens.audience = "https://management.azure.com";
            try {
                assertError(ERRORID.AUTHENTICATION_FAILED, TestSupport.newLibrary().AzureInit(connection(
                    "entraaudience", servicePrincipal("ClientSecret") + ";ClientSecret=" + TestTokenService.SECRET),
                    ""), "a token for another audience");
            } finally {
                tokens.audience = "https://storage.azure.com";
            }
            assertEquals(1, log.with("not accepted").size(), log.lines().toString());
            for (String line : log.lines()) {
                assertFalse(line.contains(TestTokenService.SECRET) || line.contains("not-the-secret"), line);
            }
        }
    }

    @Test
    void unusableEntraSettingsAreRefusedBeforeAnythingIsSent() {
        tokens.calls.clear();
        String sp = servicePrincipal("ClientSecret");
        String[][] cases = {
            {sp, "INVALID_ARGUMENT"}, // no ClientSecret
            {"Authentication=Kerberos", "INVALID_ARGUMENT"},
            {"Authentication=ClientSecret;ClientId=x;ClientSecret=y", "INVALID_ARGUMENT"}, // no TenantId
            {sp + ";ClientSecret=s;AccountKey=" + AzuriteServer.KEY + ";AccountName=" + AzuriteServer.ACCOUNT,
             "INVALID_ARGUMENT"},
            {sp.replace(tokens.authorityHost(), "http://login.example.com") + ";ClientSecret=s", "INVALID_ARGUMENT"},
            {servicePrincipal("ClientCertificate") + ";ClientCertificatePath=" + dir.resolve("missing.pem"),
             "INVALID_CREDENTIALS"},
            {servicePrincipal("ClientCertificate") + ";ClientCertificatePath=" + p12
                + ";ClientCertificatePassword=wrong", "INVALID_CREDENTIALS"},
            {servicePrincipal("WorkloadIdentity") + ";FederatedTokenFile=" + dir.resolve("none"),
             "INVALID_CREDENTIALS"},
        };
        for (String[] c : cases) {
            assertError(ERRORID.valueOf(c[1]), TestSupport.newLibrary().AzureInit(connection("entrabad", c[0]), ""),
                        c[0]);
        }
        assertEquals(0, tokens.calls.size(), "no token asked for");
    }
}
